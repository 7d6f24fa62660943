/* What the simulated instrument offers besides the 17 functions of the library: steering from the
 * same process, for tests and tools. The harness never calls these; varnik-sim reaches a running
 * simulator through its socket instead. */
#ifndef SIMULATOR_SIMULATORCONTROL_H
#define SIMULATOR_SIMULATORCONTROL_H

#ifdef __cplusplus
extern "C" {
#endif

/* Starts the instrument afresh with these settings (the syntax of VARNIK_SIM): closed, no read
 * taken, unplugged events forgotten. Returns the number of settings that were ignored, each named
 * on standard error. */
int VarnikSimConfigure(const char* settings);

/* Plugs the instrument in (1) or pulls it out (0), with the device-change messages that follow. */
void VarnikSimPlug(int plugged);

#ifdef __cplusplus
}
#endif

#endif
