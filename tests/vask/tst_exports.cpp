// The library exports its interface and nothing else (no JSON library, no C++ runtime).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

// Lists the library's defined dynamic symbols with nm, read through a pipe, and compares the
// sorted names with a fixed list, so an added export fails as surely as a lost one.
TEST(VaskExports, ExactlyTheInterface)
{
    std::string cmd = std::string("nm -D --defined-only ") + VASK_LIBRARY + " 2>/dev/null";
    FILE* p = popen(cmd.c_str(), "r");
    ASSERT_NE(p, nullptr);
    std::vector<std::string> names;
    char line[512];
    while (fgets(line, sizeof line, p)) {
        char addr[64], type[8], name[400];
        // Each width is one below its buffer, leaving room for the terminator; the type letter is
        // not checked, so exported data counts too.
        if (sscanf(line, "%63s %7s %399s", addr, type, name) == 3)
            names.push_back(name);
    }
    // With nm's messages discarded, its exit status is what tells a failed run from an empty list.
    ASSERT_EQ(pclose(p), 0);
    std::sort(names.begin(), names.end());
    // Keep this in byte order: vectors compare position by position, and names was just sorted.
    std::vector<std::string> expected = {
        "invoke_vask_rpc_process", "register_vask_client_callback", "vask_audio_send", "vask_client_finish",
        "vask_client_init", "vask_client_session_close", "vask_client_session_open", "vask_client_session_preopen",
        "vask_cmd_send", "vask_log_set_level", "vask_log_set_path", "vask_rdt_send", "vask_rpc_process",
        "vask_server_finish", "vask_server_init", "vask_server_session_close", "vask_session_query",
        "vask_statistics_set", "vask_video_send"};
    EXPECT_EQ(names, expected);
}
