// Feeds arbitrary bytes, in reads of a size chosen by the first byte, to the root helper's frame
// reader and decodes what it returns as a request. Nothing may crash; a body is returned only
// when the length field announced it exactly and lay within the limit.
#include "core/root_helper/request.hpp"
#include "core/root_helper/wire_frame.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/_experimental/test/stream.hpp>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>

namespace asio = boost::asio;
namespace rh = quorvane::root_helper;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const std::size_t read_size = std::size_t{data[0]} + 1;
    const std::string bytes(reinterpret_cast<const char*>(data + 1), size - 1);

    asio::io_context io;
    boost::beast::test::stream reader(io);
    boost::beast::test::stream peer(io);
    reader.connect(peer);
    reader.read_size(read_size);
    asio::write(peer, asio::buffer(bytes));
    peer.close();

    std::optional<rh::Result<std::string>> body;
    asio::co_spawn(io, rh::read_frame(reader),
                   [&](std::exception_ptr e, rh::Result<std::string> r) {
                       if (e) std::abort();
                       body = std::move(r);
                   });
    io.run();
    if (!body) std::abort();
    if (*body) {
        const std::size_t length = (*body)->size();
        if (length == 0 || length > rh::kMaxFrameBody || bytes.size() < 4 + length) std::abort();
        static_cast<void>(rh::decode_request(**body));
    }
    return 0;
}
