#include "core/containers/inventory.hpp"

#include "core/base/unicode.hpp"
#include "core/containers/engine_output.hpp"
#include "core/validation/containers_rules.hpp"

#include <utility>

namespace quorvane::containers {
namespace {

command::Tool engine_tool(payloads::ContainerEngine engine) {
    switch (engine) {
    case payloads::ContainerEngine::Docker: return command::Tool::Docker;
    case payloads::ContainerEngine::Podman: return command::Tool::Podman;
    }
    return command::Tool::Docker;
}

command::Invocation listing_invocation(const InventoryOptions& options, const EngineProgram& engine,
                                       std::vector<std::string> args) {
    command::Invocation invocation{.timeout = options.listing_bound,
                                   // One byte over the bound tells a too long output apart.
                                   .output_cap = kMaxListingOutputBytes + 1,
                                   // The engine sees the caller's environment unchanged: its
                                   // HOME, XDG_RUNTIME_DIR and configuration variables.
                                   .environment = command::Environment::Inherit};
    if (regular_file_at(options.timeout_program)) {
        invocation.tool = command::Tool::Timeout;
        invocation.program = options.timeout_program.string();
        invocation.args.reserve(args.size() + 2);
        invocation.args.push_back(options.time_limit);
        invocation.args.push_back(engine.path.string());
        for (auto& arg : args) invocation.args.push_back(std::move(arg));
    } else {
        invocation.tool = engine_tool(engine.engine);
        invocation.program = engine.path.string();
        invocation.args = std::move(args);
    }
    return invocation;
}

template <class Parse>
auto run_listing(command::Runner& runner, const InventoryOptions& options,
                 const EngineProgram& engine, std::vector<std::string> args, Parse parse)
    -> decltype(parse(std::string_view{})) {
    auto text = run_with_timeout(runner, options, engine, std::move(args));
    if (!text) return text.error();
    return parse(*text);
}

}  // namespace

std::vector<std::string> containers_arguments() {
    return {"ps", "-a", "--format",
            R"({{.ID}}\t{{.Names}}\t{{.Image}}\t{{.State}}\t{{.Status}}\t{{.Ports}})"};
}

std::vector<std::string> images_arguments() {
    return {"images", "--format", R"({{.ID}}\t{{.Repository}}\t{{.Tag}}\t{{.Size}})"};
}

std::vector<std::string> networks_arguments() {
    return {"network", "ls", "--format", R"({{.ID}}\t{{.Name}}\t{{.Driver}})"};
}

std::vector<std::string> volumes_arguments() {
    return {"volume", "ls", "--format", R"({{.Name}}\t{{.Driver}})"};
}

Result<std::string> run_with_timeout(command::Runner& runner, const InventoryOptions& options,
                                     const EngineProgram& engine, std::vector<std::string> args) {
    auto output = runner.run(listing_invocation(options, engine, std::move(args)));
    if (!output) {
        switch (output.error().kind()) {
        case command::CommandErrorKind::Failed:
        case command::CommandErrorKind::TimedOut: return ContainerErrorKind::CommandFailed;
        case command::CommandErrorKind::OutputLimit: return ContainerErrorKind::OutputTooLarge;
        case command::CommandErrorKind::InvalidArgument:
        case command::CommandErrorKind::NotFound:
        case command::CommandErrorKind::Spawn:
        case command::CommandErrorKind::Io: break;
        }
        return ContainerError{ContainerErrorKind::Io, Cause::of(output.error())};
    }
    if (output->out.size() > kMaxListingOutputBytes) return ContainerErrorKind::OutputTooLarge;
    if (!base::is_valid_utf8(output->out)) return ContainerErrorKind::InvalidOutput;
    return std::move(output->out);
}

Result<payloads::ContainersListingPayload> list_containers_via_cli(
    command::Runner& runner, const InventoryOptions& options) {
    auto engine = choose_engine(options.search_directories, options.trust);
    if (!engine) return ContainerErrorKind::NoEngine;
    payloads::ContainersListingPayload listing;
    listing.engine = engine->engine;

    auto containers =
        run_listing(runner, options, *engine, containers_arguments(), parse_containers_output);
    if (!containers) return containers.error();
    listing.containers = std::move(*containers);
    auto images = run_listing(runner, options, *engine, images_arguments(), parse_images_output);
    if (!images) return images.error();
    listing.images = std::move(*images);
    auto networks =
        run_listing(runner, options, *engine, networks_arguments(), parse_networks_output);
    if (!networks) return networks.error();
    listing.networks = std::move(*networks);
    auto volumes = run_listing(runner, options, *engine, volumes_arguments(), parse_volumes_output);
    if (!volumes) return volumes.error();
    listing.volumes = std::move(*volumes);

    // The listing has no flag to say what is missing: what it cannot show is left out silently.
    validation::leave_out_invalid_containers(listing);
    if (auto checked = validation::validate_containers_listing(listing); !checked) {
        return ContainerError{ContainerErrorKind::Validation,
                              Cause::text(checked.error().message())};
    }
    return listing;
}

}  // namespace quorvane::containers
