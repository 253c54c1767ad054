// surgard112: receives Surgard alarm frames over TCP and relays their
// Contact-ID events to the 112 emergency-call system. Runs in the folder of
// its Setup.ini; see program.h.
#include "program.h"

int main() { return RunSurgard112(); }
