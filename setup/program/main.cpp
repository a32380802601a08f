// vtcdn-setup.
#include "setup/program/setup_main.h"

// The setup's result becomes the exit code of the process.
int main() { return vt::setup::setup_main(vt::setup::embedded_packages()); }
