// TLS library start-up.
#include "linux-common/ssl_init.h"

#include <openssl/ssl.h>

#include <cstdio>
#include <exception>

int InitSSL() {
  try {
    if (OPENSSL_init_ssl(OPENSSL_INIT_LOAD_SSL_STRINGS | OPENSSL_INIT_LOAD_CRYPTO_STRINGS, nullptr) != 1) {
      printf("%s\n", "OPENSSL_init_ssl failed");
      return 0;
    }
    return 1;
  } catch (const std::exception& e) {
    printf("%s\n", e.what());
  } catch (...) {
    printf("%s\n", "undefine error !");
  }
  return 0;
}
