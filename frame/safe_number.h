// Number parsing for settings: atoi rules (leading blanks, optional sign,
// digits up to the first other character), without undefined behaviour.
#pragma once

// 0 for a null text or a text without digits; values beyond int are clamped
// to INT_MIN / INT_MAX.
int SafeAtoi(const char* text);
// The same for long (32 bits on Windows, 64 bits on Linux).
long SafeAtol(const char* text);
