// TLS library start-up, once in main before any thread.
#pragma once

// Loads OpenSSL with its TLS and crypto error strings: 1 on success, 0 (with
// the reason on standard output) otherwise.
int InitSSL();
