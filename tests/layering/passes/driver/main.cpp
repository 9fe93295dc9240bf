// A program main file reaches the Linux services.
#include "driver/run.hpp"
#include "platform/linux/keyboard.hpp"
int main() { return 0; }
