/*
 * Feeds literal listing output to the four parsers and compares the records, written as JSON, or
 * the error name. The volumes parser carries the cases on cutting lines and fields, as its records
 * have just two fields; the second test then checks which column lands in which member for the
 * other three. One line with too few fields fails the whole output, while surplus fields are
 * dropped, except in the containers listing, where they belong to the ports.
 */
#include "core/containers/engine_output.hpp"

#include "core/base/json/codec.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace quorvane::containers {
namespace {

// Success and failure both become one string, so a table row needs a single expected value. JSON
// escapes control characters, which makes a CR or tab kept inside a field visible in the
// comparison.
template <class T>
std::string records(const Result<std::vector<T>>& parsed) {
    if (!parsed) return std::string("error: ") + std::string(parsed.error().name());
    return json::write(*parsed);
}

// A CR is removed only directly before a line feed, and only lines that are then empty are
// skipped. A line of spaces is therefore a record with one field, and one field is too few for a
// volume.
TEST(EngineOutput, CutsLinesAndFields) {
    const struct {
        const char* name;
        std::string text;
        std::string want;
    } cases[] = {
        {"nothing printed", "", "[]"},
        {"only line feeds", "\n\n\n", "[]"},
        {"CRLF line ends and blank lines between records", "v1\tlocal\r\n\r\n\nv2\tlocal\r\n",
         R"([{"name":"v1","driver":"local"},{"name":"v2","driver":"local"}])"},
        {"a last line without a line feed", "v1\tlocal\nv2\tnfs",
         R"([{"name":"v1","driver":"local"},{"name":"v2","driver":"nfs"}])"},
        {"a CR at the very end stays", "v1\tlocal\r",
         "[{\"name\":\"v1\",\"driver\":\"local\\r\"}]"},
        {"a CR not before a line feed stays", "v\r1\tlocal\n",
         "[{\"name\":\"v\\r1\",\"driver\":\"local\"}]"},
        {"fields kept untrimmed, empty ones kept", " v \t\tx\n", R"([{"name":" v ","driver":""}])"},
        {"further fields ignored", "v\tlocal\textra\tmore\n", R"([{"name":"v","driver":"local"}])"},
        {"duplicates kept, order kept", "b\tlocal\na\tlocal\nb\tlocal\n",
         R"([{"name":"b","driver":"local"},{"name":"a","driver":"local"},)"
         R"({"name":"b","driver":"local"}])"},
        {"a line of spaces is a line of one field", "v\tlocal\n   \n", "error: InvalidOutput"},
        {"the format's backslash and t printed as they are", "v\\tlocal\n", "error: InvalidOutput"},
        {"a line of one field after good ones", "v\tlocal\nw\n", "error: InvalidOutput"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(records(parse_volumes_output(c.text)), c.want);
    }
}

TEST(EngineOutput, BuildsEachRecordByPosition) {
    EXPECT_EQ(records(parse_containers_output(
                  "3f2a\tweb\tnginx:1\trunning\tUp 2 hours\t0.0.0.0:80->80/tcp\n")),
              R"([{"id":"3f2a","name":"web","image":"nginx:1","state":"running",)"
              R"("status":"Up 2 hours","ports":"0.0.0.0:80->80/tcp"}])");
    // A tab in the ports column: the sixth field and every later one, joined again.
    EXPECT_EQ(records(parse_containers_output("a\tb\tc\td\te\tp1\tp2\tp3\n")),
              "[{\"id\":\"a\",\"name\":\"b\",\"image\":\"c\",\"state\":\"d\",\"status\":\"e\","
              "\"ports\":\"p1\\tp2\\tp3\"}]");
    // The tab after "e" opens a sixth field, which is empty but present, so a container without
    // ports is accepted.
    EXPECT_EQ(records(parse_containers_output("a\tb\tc\td\te\t\n")),
              R"([{"id":"a","name":"b","image":"c","state":"d","status":"e","ports":""}])");
    // Without that last tab there are five fields, one too few.
    EXPECT_EQ(records(parse_containers_output("a\tb\tc\td\te\n")), "error: InvalidOutput");
    // The fifth field is dropped here, not joined to the size as a surplus field is joined to the
    // ports of a container.
    EXPECT_EQ(records(parse_images_output("sha\trepo\ttag\t11 kB\tfifth\n")),
              R"([{"id":"sha","repository":"repo","tag":"tag","size":"11 kB"}])");
    EXPECT_EQ(records(parse_images_output("sha\trepo\ttag\n")), "error: InvalidOutput");
    EXPECT_EQ(records(parse_networks_output("2f25\tpodman\tbridge\n")),
              R"([{"id":"2f25","name":"podman","driver":"bridge"}])");
    EXPECT_EQ(records(parse_networks_output("2f25\tpodman\n")), "error: InvalidOutput");
}

}  // namespace
}  // namespace quorvane::containers
