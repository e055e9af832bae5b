#include "core/system_facts/boot_id.hpp"

#include "core/system_facts/text.hpp"

namespace quorvane::system_facts {

base::Uuid read_boot_id(const SystemRoot& root) {
    if (auto text = root.read_small(kBootIdPath, 4096); text && is_valid_utf8(*text)) {
        if (auto id = base::Uuid::parse(trim_white_space(*text))) return *id;
    }
    return base::Uuid::new_v4();
}

}  // namespace quorvane::system_facts
