// The host of the service on this build's platform: host_linux.cpp or
// host_windows.cpp, whichever the build compiles.
#pragma once

namespace ombrel {

// Runs the program after the settings, the store and the log are set up;
// returns the exit status.
int run_host(int argc, char** argv);

}  // namespace ombrel
