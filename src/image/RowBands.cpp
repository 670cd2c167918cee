// The helper threads behind ForEachRowStripe: started on first use, parked between frames.
#include "image/RowBands.h"

#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

namespace korvel::image {

namespace {

class HelperPool {
public:
    ~HelperPool() {
        {
            std::lock_guard lock(mutex_);
            stop_ = true;
        }
        wake_.notify_all();
        for (auto& t : threads_)
            t.join();
    }

    void Run(int helpers, const std::function<void()>& work) {
        std::unique_lock busy(busy_, std::try_to_lock);
        if (!busy.owns_lock() || helpers <= 0) {
            work();
            return;
        }
        {
            std::lock_guard lock(mutex_);
            while (static_cast<int>(threads_.size()) < helpers)
                threads_.emplace_back([this] { Loop(); });
            job_ = &work;
            open_ = helpers;
            ++generation_;
        }
        wake_.notify_all();
        work();
        std::unique_lock lock(mutex_);
        open_ = 0; // helpers that have not started yet stay parked
        done_.wait(lock, [this] { return running_ == 0; });
        job_ = nullptr;
    }

private:
    void Loop() {
        uint64_t seen = 0;
        std::unique_lock lock(mutex_);
        for (;;) {
            wake_.wait(lock, [&] { return stop_ || (generation_ != seen && open_ > 0); });
            if (stop_)
                return;
            seen = generation_;
            --open_;
            ++running_;
            const std::function<void()>* job = job_;
            lock.unlock();
            (*job)();
            lock.lock();
            if (--running_ == 0)
                done_.notify_all();
        }
    }

    std::mutex busy_; // one caller at a time
    std::mutex mutex_;
    std::condition_variable wake_;
    std::condition_variable done_;
    std::vector<std::thread> threads_;
    const std::function<void()>* job_ = nullptr;
    uint64_t generation_ = 0;
    int open_ = 0;    // helper slots of the current job not taken yet
    int running_ = 0; // helpers inside the current job
    bool stop_ = false;
};

HelperPool& Pool() {
    static HelperPool pool;
    return pool;
}

} // namespace

void RunWithHelpers(int helpers, const std::function<void()>& work) {
    Pool().Run(helpers, work);
}

} // namespace korvel::image
