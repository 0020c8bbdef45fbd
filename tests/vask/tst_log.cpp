// The library's log: line format, level filter, the file target and its refusal.
#include "vask_test_support.h"

#include <cerrno>
#include <regex>

using namespace vt;

namespace {

// getline strips the line end, so a final "\n" adds no entry while a doubled one shows up as an
// empty string. A file that cannot be opened gives an empty vector.
std::vector<std::string> read_lines(const std::string& path)
{
    std::vector<std::string> out;
    std::ifstream f(path);
    std::string line;
    while (std::getline(f, line))
        out.push_back(line);
    return out;
}

TEST(VaskLog, MissingFileIsRefusedAndStdoutKept)
{
    std::string path = std::string(getenv("TMPDIR")) + "/no-such-dir/vask.log";
    // Capturing has to start before the call, because the refusal message is looked for on stdout.
    testing::internal::CaptureStdout();
    EXPECT_EQ(vask_log_set_path(path.c_str()), ENOENT);
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("vask open log file(" + path + ") error: "), std::string::npos) << out;
}

TEST(VaskLog, LinesFormatLevelsAndFile)
{
    std::string path = std::string(getenv("TMPDIR")) + "/vask.log";
    // This holds only while no vask.log is left in TMPDIR from an earlier run; the empty file made
    // next lets the second call succeed.
    EXPECT_NE(vask_log_set_path(path.c_str()), 0) << "the library never creates the file";
    { std::ofstream(path.c_str()); }
    ASSERT_EQ(vask_log_set_path(path.c_str()), 0);

    register_callbacks();
    // At this level the INFO line of vask_cmd_send is filtered out, so the three calls below leave
    // three lines.
    vask_log_set_level(VASK_LOG_WARNING);
    vask_device_info_t dev{};
    dev.did = const_cast<char*>("");
    dev.model = const_cast<char*>("m");
    EXPECT_EQ(vask_client_session_open(&dev, nullptr), nullptr);          // ERROR line
    EXPECT_EQ(vask_cmd_send(nullptr, VASK_CMD_VIDEO_START, nullptr, 0), VASK_ERR_INVALID_ARG);  // INFO, then ERROR
    int dummy = 0;
    vask_client_session_close(reinterpret_cast<vask_session_t*>(&dummy));  // WARNING ending in "\n"

    // Lowering the filter lets the INFO line of the query through as the fourth.
    vask_log_set_level(VASK_LOG_VERBOSE);
    int v = 0;
    vask_session_query(nullptr, VASK_QUERY_CMD_LIB_VERSION_MICRO, &v);  // INFO

    auto lines = read_lines(path);
    // Stops the test before lines[0] to lines[3] are indexed; a stray blank line would make the
    // count 5.
    ASSERT_EQ(lines.size(), 4u);
    const std::regex format(R"(^\[\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2} [VDIWE]\] .+$)");
    for (auto& l : lines)
        EXPECT_TRUE(std::regex_match(l, format)) << l;
    EXPECT_NE(lines[0].find(" E] vask_client_session_open did invalued!"), std::string::npos) << lines[0];
    EXPECT_NE(lines[1].find(" E] session is NULL or the length(0) > CMD_MAX_SIZE!"), std::string::npos) << lines[1];
    EXPECT_NE(lines[2].find(" W] "), std::string::npos) << lines[2];
    EXPECT_NE(lines[3].find(" I] "), std::string::npos) << lines[3];
    for (auto& l : lines)
        EXPECT_FALSE(l.empty()) << "a message ending in a line end is written with exactly one";
}

}  // namespace
