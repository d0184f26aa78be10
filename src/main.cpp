#include "app/run.h"

int main(int argc, char** argv) { return kelvo::app::run(argc, argv); }
