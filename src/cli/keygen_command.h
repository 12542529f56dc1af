#pragma once

namespace qv::cli {

// quillvane-etxt keygen [--pq] [-o FILE] | keygen -y FILE: a new age identity file, written as
// age-keygen writes one, or the recipients of one.
int RunKeygen(int argc, char** argv);

} // namespace qv::cli
