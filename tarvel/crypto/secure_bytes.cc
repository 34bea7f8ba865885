#include "tarvel/crypto/secure_bytes.h"

#include <sodium.h>

namespace tarvel::crypto {

// sodium_memzero writes through a path the optimiser must keep, unlike a plain memset on
// memory that is about to be freed or go out of scope. It needs no sodium_init.
void Wipe(void* p, std::size_t n) {
  if (n != 0) sodium_memzero(p, n);
}

}  // namespace tarvel::crypto
