/* The public headers must stand alone in a C99 program: this file is compiled by every build. */
#include "KorvelSdk.h"
#include "KorvelSim.h"
#include "KorvelWnd.h"

int korvel_header_check(void);
int korvel_header_check(void) {
    return (int)sizeof(KORVEL_MSG) + (int)sizeof(KORVEL_CAMERA_INFO);
}
