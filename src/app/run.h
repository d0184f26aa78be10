#pragma once

namespace kelvo::app {

// Builds the application and runs it until it exits; gives the exit status.
int run(int argc, char** argv);

}  // namespace kelvo::app
