#include "core/root_helper/wire_frame.hpp"

namespace quorvane::root_helper {

RootHelperError frame_io_error(const boost::system::error_code& ec, std::string_view eof_text) {
    if (ec == boost::asio::error::eof) {
        return RootHelperError{RootHelperErrorKind::Io, Cause::text(std::string(eof_text))};
    }
    return RootHelperError{RootHelperErrorKind::Io, Cause::os(ec)};
}

}  // namespace quorvane::root_helper
