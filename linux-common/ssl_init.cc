// TLS library start-up.
#include "linux-common/ssl_init.h"

#include <openssl/ssl.h>

#include <cstdint>
#include <cstdio>

#include "linux-common/guarded.h"

// Asks OpenSSL for both sets of error strings inside RunGuarded; any answer but 1 prints a line
// and becomes 0.
int InitSSL() {
  return RunGuarded(
      [] {
        const uint64_t strings = OPENSSL_INIT_LOAD_SSL_STRINGS | OPENSSL_INIT_LOAD_CRYPTO_STRINGS;
        if (OPENSSL_init_ssl(strings, nullptr) != 1) {
          printf("%s\n", "OPENSSL_init_ssl failed");
          return 0;
        }
        return 1;
      },
      0, 0);
}
