#pragma once

// ML-KEM-768 (FIPS 203): what the hybrid age recipient needs, behind one small header so that a
// libcrypto that has ML-KEM can take its place. Ours because no library of Debian 12 has it.
// Constant time in every secret: no branch and no memory index depends on one.
#include <cstddef>
#include <cstdint>

namespace qv::mlkem768 {

inline constexpr size_t kEncapsulationKeyBytes = 1184;
inline constexpr size_t kDecapsulationKeyBytes = 2400;
inline constexpr size_t kCiphertextBytes = 1088;
inline constexpr size_t kSharedSecretBytes = 32;

// ML-KEM.KeyGen_internal: the keys for seeds d and z (32 bytes each).
void KeyGen(const uint8_t d[32], const uint8_t z[32], uint8_t ek[kEncapsulationKeyBytes],
            uint8_t dk[kDecapsulationKeyBytes]);

// ML-KEM.Encaps_internal with the randomness m (32 bytes). False, writing nothing, when ek fails
// the input check (a coefficient not reduced modulo q).
bool Encaps(const uint8_t ek[kEncapsulationKeyBytes], const uint8_t m[32], uint8_t ct[kCiphertextBytes],
            uint8_t key[kSharedSecretBytes]);

// ML-KEM.Decaps_internal: the shared key, or with implicit rejection a key derived from z and the
// ciphertext when the ciphertext is not the one ek would give.
void Decaps(const uint8_t dk[kDecapsulationKeyBytes], const uint8_t ct[kCiphertextBytes],
            uint8_t key[kSharedSecretBytes]);

} // namespace qv::mlkem768
