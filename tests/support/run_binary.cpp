// Running the built binary in a scratch directory, as a user would.
#include "support/run_binary.hpp"

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <stdexcept>

#include <fcntl.h>
#include <sched.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace kodrix_test {

scratch_directory::scratch_directory()
{
    std::string pattern = (std::filesystem::temp_directory_path() / "kodrix-test-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) {
        throw std::runtime_error("mkdtemp failed");
    }
    path = pattern;
}

scratch_directory::~scratch_directory()
{
    std::error_code ignored;
    std::filesystem::remove_all(path, ignored);
}

void write_file(const std::filesystem::path& file, const std::string& bytes)
{
    std::ofstream stream(file, std::ios::binary | std::ios::trunc);
    stream.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (!stream) {
        throw std::runtime_error("cannot write " + file.string());
    }
}

std::string read_file(const std::filesystem::path& file)
{
    std::ifstream stream(file, std::ios::binary);
    if (!stream) {
        throw std::runtime_error("cannot read " + file.string());
    }
    return std::string(std::istreambuf_iterator<char>(stream), std::istreambuf_iterator<char>());
}

namespace {

// Narrows the processors this process may use to the first `count` of them.
void keep_first_processors(int count)
{
    cpu_set_t allowed;
    CPU_ZERO(&allowed);
    if (::sched_getaffinity(0, sizeof allowed, &allowed) != 0) {
        ::_exit(127);
    }
    cpu_set_t kept;
    CPU_ZERO(&kept);
    for (int cpu = 0; cpu < CPU_SETSIZE && CPU_COUNT(&kept) < count; ++cpu) {
        if (CPU_ISSET(cpu, &allowed)) {
            CPU_SET(cpu, &kept);
        }
    }
    if (::sched_setaffinity(0, sizeof kept, &kept) != 0) {
        ::_exit(127);
    }
}

}  // namespace

run_result run_kodrix(const std::filesystem::path& directory, const std::vector<std::string>& arguments,
                      const run_options& options)
{
    // The standard input comes from a file so that the child never blocks on it.
    const std::filesystem::path input_file = directory.parent_path() / (directory.filename().string() + ".stdin");
    const std::filesystem::path errors_file = directory.parent_path() / (directory.filename().string() + ".stderr");
    write_file(input_file, options.standard_input);
    std::filesystem::permissions(input_file, static_cast<std::filesystem::perms>(options.standard_input_mode));

    int pipe_ends[2];
    if (::pipe(pipe_ends) != 0) {
        throw std::runtime_error("pipe failed");
    }
    const pid_t child = ::fork();
    if (child == 0) {
        for (const std::string& setting : options.environment) {
            const std::size_t equals = setting.find('=');
            ::setenv(setting.substr(0, equals).c_str(), setting.substr(equals + 1).c_str(), 1);
        }
        if (options.umask) {
            ::umask(*options.umask);
        }
        if (options.processors > 0) {
            keep_first_processors(options.processors);
        }
        if (options.file_size_limit) {
            const rlimit limit{*options.file_size_limit, *options.file_size_limit};
            if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) {
                ::_exit(127);
            }
        }
        ::close(pipe_ends[0]);
        const int input = ::open(input_file.c_str(), O_RDONLY);
        ::dup2(input, 0);
        const int errors = ::open(errors_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        ::dup2(errors, 2);
        if (options.standard_output_file.empty()) {
            ::dup2(pipe_ends[1], 1);
        } else {
            const int mode = options.append_to_output_file ? O_APPEND : O_TRUNC;
            const int output = ::open(options.standard_output_file.c_str(), O_WRONLY | O_CREAT | mode, 0644);
            ::dup2(output, 1);
        }
        if (::chdir(directory.c_str()) != 0) {
            ::_exit(127);
        }
        std::vector<char*> argv;
        std::string program = KODRIX_BINARY;
        argv.push_back(program.data());
        std::vector<std::string> copies = arguments;
        for (std::string& word : copies) {
            argv.push_back(word.data());
        }
        argv.push_back(nullptr);
        ::execv(program.c_str(), argv.data());
        ::_exit(127);
    }
    ::close(pipe_ends[1]);
    run_result result;
    char block[4096];
    for (;;) {
        const ssize_t got = ::read(pipe_ends[0], block, sizeof block);
        if (got <= 0) {
            break;
        }
        result.output.append(block, static_cast<std::size_t>(got));
    }
    ::close(pipe_ends[0]);
    int status = 0;
    ::waitpid(child, &status, 0);
    result.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    result.errors = read_file(errors_file);
    std::filesystem::remove(input_file);
    std::filesystem::remove(errors_file);
    return result;
}

}  // namespace kodrix_test
