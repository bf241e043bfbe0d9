#pragma once
// The child processes and file copies the builds share. Children start from argument vectors,
// never through a shell.
#include <filesystem>
#include <string>
#include <sys/types.h>
#include <vector>

namespace velquor::deploy {

struct SpawnedChild {
    pid_t pid = -1;
};

// Starts cmd in cwd (empty: this process's folder) with env (null: this process's environment),
// standard input from /dev/null and, when output_fd >= 0, standard output and error into it.
// Throws std::system_error when the program cannot be started.
SpawnedChild spawn_child(const std::vector<std::string>& cmd, const std::filesystem::path& cwd,
                         const std::vector<std::string>* env, int output_fd, bool search_path);
// The exit status, or minus the signal that ended the child.
int wait_child(SpawnedChild child);
std::string join_command(const std::vector<std::string>& cmd);

// This process's environment as NAME=value entries.
std::vector<std::string> current_environment();

// Throws the file system's "no such file" error for `path` unless it is a regular file.
void require_file(const std::filesystem::path& path, const char* what);

// Content, mode and modification time.
void copy_file_with_times(const std::filesystem::path& from, const std::filesystem::path& to);

}  // namespace velquor::deploy
