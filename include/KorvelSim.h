/*
 * KorvelSim.h - control of the simulated cameras that stand in for real ones.
 *
 * The simulated camera is the library's embedded default device: it answers the camera's USB
 * protocol through the same device interface the real driver serves. These functions choose
 * how many simulated cameras are attached and how they behave.
 */
#ifndef KORVEL_SIM_H
#define KORVEL_SIM_H

#include "KorvelSdk.h"

#ifdef __cplusplus
extern "C" {
#endif

#ifdef __cplusplus
}
#endif

#endif /* KORVEL_SIM_H */
