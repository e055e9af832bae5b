#include "core/system_facts/capability_catalogue.hpp"

#include "core/base/base64.hpp"

#include <openssl/evp.h>

#include <algorithm>
#include <array>

namespace quorvane::system_facts {

std::vector<payloads::CapabilityDescriptor> capability_catalogue() {
    std::vector<payloads::CapabilityDescriptor> out;
    out.reserve(kCapabilityCatalogue.size());
    for (const auto& entry : kCapabilityCatalogue) {
        out.push_back({std::string(entry.id), 1, entry.risk, entry.requires_elevation});
    }
    return out;
}

namespace {

std::string digest_of(const std::vector<payloads::CapabilityDescriptor>& capabilities) {
    std::vector<std::string_view> ids;
    ids.reserve(capabilities.size());
    for (const auto& c : capabilities) ids.push_back(c.id);
    std::ranges::sort(ids);
    std::string joined;
    for (std::size_t i = 0; i < ids.size(); ++i) {
        if (i > 0) joined += '\n';
        joined += ids[i];
    }
    std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
    unsigned int length = 0;
    static EVP_MD* const sha256 = EVP_MD_fetch(nullptr, "SHA256", nullptr);
    // One-shot SHA-256 cannot fail short of memory exhaustion; an empty digest would then fail
    // the heartbeat's own check instead of going out wrong.
    if (sha256 == nullptr ||
        EVP_Digest(joined.data(), joined.size(), digest.data(), &length, sha256, nullptr) != 1) {
        return {};
    }
    return base::encode_base64(std::span<const std::uint8_t>(digest.data(), length));
}

}  // namespace

std::string capabilities_digest(const std::vector<payloads::CapabilityDescriptor>& capabilities) {
    // Every heartbeat carries the digest of the agent's list, which never changes while it runs:
    // each thread keeps the last list's ids beside its digest and reuses the digest while the
    // ids are the same.
    thread_local std::vector<std::string> last_ids;
    thread_local std::string last_digest;
    if (last_digest.empty() ||
        !std::ranges::equal(capabilities, last_ids, {}, &payloads::CapabilityDescriptor::id)) {
        last_digest = digest_of(capabilities);
        last_ids.clear();
        for (const auto& c : capabilities) last_ids.push_back(c.id);
    }
    return last_digest;
}

}  // namespace quorvane::system_facts
