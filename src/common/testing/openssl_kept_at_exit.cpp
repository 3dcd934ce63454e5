// Linked into the test programs of a sanitizer build only. OpenSSL frees its shared state at exit
// (an atexit handler) while a pool thread that asked for random bytes is still alive and holds a
// generator of its own in thread-local storage; LeakSanitizer then reports that generator, now and
// then, depending on which thread gets there first. The program itself ends with _Exit and never
// runs that handler, so the tests keep OpenSSL's state until the end as well.
#include <openssl/crypto.h>

namespace {

const bool g_kept_at_exit = OPENSSL_init_crypto(OPENSSL_INIT_NO_ATEXIT, nullptr) == 1;

}  // namespace
