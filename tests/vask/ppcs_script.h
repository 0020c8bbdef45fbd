// A scripted PPCS for the session library's framing: each channel reads from a byte
// script in slices (a short slice answers as a time-out with partial data, as the SDK
// does), then reports the session closed by the remote; writes are recorded.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

void ppcs_script_reset();
void ppcs_script_set(int channel, const uint8_t* data, size_t n, size_t slice = 1u << 30);
std::vector<uint8_t> ppcs_script_written(int channel);
// Writes fail with `code` once `bytes` bytes in total were accepted (-1: never).
void ppcs_script_fail_writes_after(long bytes, int code);
