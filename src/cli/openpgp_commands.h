#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "cli/tool_files.h"

namespace qv::cli {

// What OpenOpenPgp and InfoOpenPgp give for bytes that only begin like an OpenPGP message, in
// which gpg finds none: the caller reads them as whatever else they may be.
constexpr int kNotOpenPgp = -1;

// seal --openpgp: the input encrypted through the user's GnuPG, for the keys -r names or a
// passphrase, armored with --armor.
int SealOpenPgp(const Options& o);
// open of an OpenPGP file, whole in bytes: a passphrase from --passphrase-fd or the terminal,
// a key's file opened by the user's agent. Nothing is written unless it opened whole.
int OpenOpenPgp(const Options& o, const uint8_t* bytes, size_t size);
// info of an OpenPGP file: the key ids it is encrypted for and whether a passphrase opens it.
int InfoOpenPgp(const std::string& input, const uint8_t* bytes, size_t size);

} // namespace qv::cli
