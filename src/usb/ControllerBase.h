// CControllerBase: the register-level face of the transport. The sensor driver reaches the
// hardware only through this interface; the slot order is fixed because drivers are written
// against it. Every slot of the base answers 0 (failure) except Release, which does nothing.
#pragma once

#include <cstdint>

namespace korvel {

class CControllerBase {
public:
    virtual ~CControllerBase() = default;                            // slot 0
    virtual int Reserved1() { return 0; }                            // slot 1
    virtual void Release() {}                                        // slot 2
    virtual int SelectDeviceIndex(int /*index*/) { return 0; }       // slot 3
    virtual int ReadFpgaVersion(uint16_t* /*version*/) { return 0; } // slot 4
    virtual int ReadReadyFlag(uint8_t* /*flag*/) { return 0; }       // slot 5
    virtual int SendCommandCC() { return 0; }                        // slot 6
    // address: the 8-bit write form; count at most 64.
    virtual int I2cWrite(uint8_t /*address*/, const uint8_t* /*data*/, int /*count*/) {
        return 0; // slot 7
    }
    virtual int I2cRead(uint8_t /*address*/, uint8_t* /*data*/, int /*count*/) {
        return 0; // slot 8
    }
    virtual int WriteRegister32(uint16_t /*address*/, uint32_t /*value*/) { return 0; } // slot 9
    virtual int ReadRegister16(uint16_t /*address*/, uint32_t* /*value*/) { return 0; } // 10
    virtual int WriteWordPair(uint16_t /*first*/, uint16_t /*second*/) { return 0; }    // 11
    virtual int ReadWord(uint16_t /*selector*/, uint32_t* /*value*/) { return 0; }      // 12
    virtual int FpgaWrite(uint8_t /*reg*/, uint8_t /*value*/) { return 0; }             // 13
    virtual int FpgaRead(uint8_t /*reg*/, uint8_t* /*value*/) { return 0; }             // 14
    virtual int AuxWrite(uint8_t /*reg*/, uint8_t /*value*/) { return 0; }              // 15
    virtual int AuxRead(uint8_t /*reg*/, uint8_t* /*value*/) { return 0; }              // 16
    virtual int EepromWrite(uint16_t /*address*/, uint8_t /*value*/) { return 0; }      // 17
    virtual int EepromRead(uint16_t /*address*/, uint8_t* /*value*/) { return 0; }      // 18
    virtual int AbortReadPipe() { return 0; }                                           // 19
};

} // namespace korvel
