// Helpers of the tests that hold our pictures against ffmpeg, run as a
// program only (raw files or an elementary stream in, raw pictures out; the
// tests skip when it is not installed), and the step of the sweeps over
// every (Y, U, V) under the sanitizers.
#pragma once
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace m4v::peertest {

using Bytes = std::vector<uint8_t>;

// Under the sanitizers the sweeps over every (Y, U, V) take every eighth
// picture of their fixture (Y in steps of 32 and its neighbours), which keeps
// them within seconds there.
#if defined(__SANITIZE_ADDRESS__)
inline constexpr int kSweepStep = 8;
#else
inline constexpr int kSweepStep = 1;
#endif

inline bool ffmpegInstalled() {
    static const bool found = std::system("ffmpeg -hide_banner -version > /dev/null 2>&1") == 0;
    return found;
}

inline Bytes readFile(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

inline void writeFile(const std::string& path, const Bytes& bytes) {
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

// `name` in the build's folder of the conversion peers (made when missing).
// ctest runs the tests at once: names carry the test's own prefix.
inline std::string workPath(const std::string& name) {
    const std::string dir = std::string(M4VDEC_BINARY_DIR) + "/convert-ffmpeg";
    mkdir(dir.c_str(), 0755);
    return dir + "/" + name;
}

// The same named after the running test.
inline std::string testWorkPath(const std::string& name) {
    return workPath(std::string(testing::UnitTest::GetInstance()->current_test_info()->name()) + "-" + name);
}

// The head of an ffmpeg command that reads raw pictures of `pixFmt`, w x h,
// from `path`; the outputs follow.
inline std::string rawInput(const std::string& pixFmt, int32_t w, int32_t h, const std::string& path) {
    return "ffmpeg -hide_banner -loglevel error -y -f rawvideo -pix_fmt " + pixFmt + " -s " + std::to_string(w) + "x" +
           std::to_string(h) + " -i " + path;
}

// Runs an ffmpeg command (its failure fails the test) and returns the bytes
// it wrote to `out`, which goes.
inline Bytes runForFile(const std::string& command, const std::string& out) {
    EXPECT_EQ(std::system(command.c_str()), 0) << command;
    Bytes bytes = readFile(out);
    std::remove(out.c_str());
    return bytes;
}

// What a shell command writes to its standard output.
inline Bytes commandOutput(const std::string& command) {
    Bytes out;
    if (FILE* p = popen(command.c_str(), "r")) {
        uint8_t buf[65536];
        size_t n;
        while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.insert(out.end(), buf, buf + n);
        pclose(p);
    }
    return out;
}

// ffmpeg's decode of the bytes (an .m4v or .263 elementary stream) as I420;
// `options` go before its input (e.g. "-idct int").
inline Bytes ffmpegYUV(const Bytes& stream, const char* extension, const char* options = "") {
    std::string pattern = (std::filesystem::temp_directory_path() / "m4vdec_dp_XXXXXX").string();
    std::vector<char> path(pattern.begin(), pattern.end());
    path.push_back('\0');
    const int fd = mkstemp(path.data());
    if (fd < 0) return {};
    close(fd);
    const std::string file = std::string(path.data()) + extension;
    if (std::rename(path.data(), file.c_str()) != 0) return {};
    writeFile(file, stream);
    // One thread: frame threads get field direct mode of interlaced B-VOPs wrong.
    const std::string command = "ffmpeg -nostdin -hide_banner -loglevel quiet -threads 1 " + std::string(options) + " -i " + file +
                                " -f rawvideo -pix_fmt yuv420p -fps_mode passthrough - 2>/dev/null";
    const Bytes out = commandOutput(command);
    std::remove(file.c_str());
    return out;
}

}  // namespace m4v::peertest
