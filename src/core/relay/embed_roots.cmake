# Writes the relay's compiled-in trust anchors: every PEM certificate of SOURCE (one bundle file,
# or a directory whose *.crt files are read in name order) as one entry of a C++ table in OUTPUT.
# Run as `cmake -DSOURCE=... -DOUTPUT=... -P embed_roots.cmake`.
if(IS_DIRECTORY "${SOURCE}")
    file(GLOB files LIST_DIRECTORIES false "${SOURCE}/*.crt")
    list(SORT files)
elseif(EXISTS "${SOURCE}")
    set(files "${SOURCE}")
else()
    message(FATAL_ERROR "relay trust anchors: ${SOURCE} does not exist; "
                        "set QUORVANE_RELAY_TRUST_ANCHORS to a PEM bundle or a directory of .crt files")
endif()

set(entries "")
set(count 0)
foreach(file IN LISTS files)
    file(READ "${file}" text)
    string(REGEX MATCHALL "-----BEGIN CERTIFICATE-----[^-]+-----END CERTIFICATE-----" blocks "${text}")
    foreach(block IN LISTS blocks)
        string(APPEND entries "    R\"QRVPEM(${block}\n)QRVPEM\",\n")
        math(EXPR count "${count} + 1")
    endforeach()
endforeach()
if(count EQUAL 0)
    message(FATAL_ERROR "relay trust anchors: no PEM certificate found in ${SOURCE}")
endif()

file(WRITE "${OUTPUT}.new"
"// Generated from ${SOURCE}; do not edit.
#include \"core/relay/trust_anchors.hpp\"

namespace quorvane::relay {
namespace {
constexpr std::string_view kAnchors[] = {
${entries}};
}  // namespace

std::span<const std::string_view> compiled_trust_anchors() noexcept {
    return kAnchors;
}

}  // namespace quorvane::relay
")
# Unchanged output keeps its time stamp, so nothing recompiles.
file(COPY_FILE "${OUTPUT}.new" "${OUTPUT}" ONLY_IF_DIFFERENT)
file(REMOVE "${OUTPUT}.new")
