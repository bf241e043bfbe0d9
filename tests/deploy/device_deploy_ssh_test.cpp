// The SSH session against a real OpenSSH server on 127.0.0.1: host-key pinning, login, commands
// with streamed output and sudo, and SFTP folders and uploads.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <chrono>
#include <thread>

#include "deploy/device_deploy.h"
#include "deploy/device_deploy_ssh.h"
#include "support/black_hole_listener.h"
#include "sshd_fixture.h"

namespace velquor::device_deploy {
namespace {

using test::read_file;
using test::write_file;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::StartsWith;

class SshSession : public test::SshdTest {
protected:
    // The pin line as the client writes it: name, key type and key. The port stands in brackets
    // with the address because the test server is not on port 22. The key is asked for on each
    // call, so after restart_with_new_host_key() the line is the one for the new key.
    std::string expected_pin() const {
        return "[127.0.0.1]:" + std::to_string(port) + " ssh-ed25519 " + host_key_base64();
    }
};

TEST_F(SshSession, HostKeyNameBracketsEveryPortButTwentyTwo) {
    EXPECT_EQ(_host_key_name("10.0.0.7", 22), "10.0.0.7");
    EXPECT_EQ(_host_key_name("10.0.0.7", 2222), "[10.0.0.7]:2222");
    EXPECT_EQ(_host_key_name("Panel.local", 22), "Panel.local");
}

TEST_F(SshSession, FirstConnectionPinsTheKeyAndTheSameKeyConnectsAgain) {
    // Guards the premise: with a pin already there, the first connection would be a comparison and
    // not a pinning.
    ASSERT_FALSE(std::filesystem::exists(pin_file()));
    connect()->close();
    EXPECT_THAT(test::file_lines(pin_file()), ElementsAre(expected_pin()));
    connect()->close();
    // Still exactly one line, so a known key is neither added a second time nor replaced.
    EXPECT_THAT(test::file_lines(pin_file()), ElementsAre(expected_pin()));
}

TEST_F(SshSession, ChangedHostKeyIsRefusedUntilForgotten) {
    connect()->close();
    // Kept to show that the refused connection leaves the old pin as it was; overwriting it would
    // let the next attempt through.
    const std::string before = read_file(pin_file());
    restart_with_new_host_key();
    try {
        connect();
        FAIL() << "a changed host key connected";
    } catch (const HostKeyChangedError& e) {
        const std::string msg = e.what();
        EXPECT_THAT(msg, StartsWith("127.0.0.1:" + std::to_string(port) + " presented a different SSH host key"));
        EXPECT_THAT(msg, HasSubstr("click \"Forget saved host key\" and try again."));
    }
    EXPECT_EQ(read_file(pin_file()), before);

    // Once the pin is gone, the new key counts as a first one: it is accepted and stored, and
    // expected_pin() now gives that key.
    EXPECT_TRUE(forget_device_host_key("127.0.0.1", port));
    connect()->close();
    EXPECT_THAT(test::file_lines(pin_file()), ElementsAre(expected_pin()));
}

TEST_F(SshSession, KeyOfAnotherTypeThanThePinnedOneCountsAsChanged) {
    // A pin of another key type for this panel: the ed25519 key it offers is no "first" key.
    ASSERT_EQ(std::system(("ssh-keygen -q -t ecdsa -N '' -C '' -f " + test::shell_word((dir / "other").string()))
                              .c_str()),
              0);
    const std::string ecdsa = read_file(dir / "other.pub");
    // The first two fields of a .pub file are the key type and the key itself, which is what a pin
    // line holds after the host name.
    write_file(pin_file(), "[127.0.0.1]:" + std::to_string(port) + " " + py_field(ecdsa, 0) + " " +
                               py_field(ecdsa, 1) + "\n");
    const std::string before = read_file(pin_file());
    EXPECT_THROW(connect(), HostKeyChangedError);
    EXPECT_EQ(read_file(pin_file()), before);
}

TEST_F(SshSession, ForgetRemovesExactlyThatPanelAndLeavesOtherFilesAlone) {
    // With no pin file there is nothing to forget: the answer is false, and the call does not
    // create the file as a side effect.
    EXPECT_FALSE(forget_device_host_key("127.0.0.1", port));
    EXPECT_FALSE(std::filesystem::exists(pin_file()));

    // One address is pinned twice, on port 22 and on 2222, so an entry must be matched by its
    // whole name. The comment and the blank line must survive each rewrite.
    const std::string text =
        "# pinned panels\n10.0.0.7 ssh-ed25519 AAAAC3NzaC1lZDI1NTE5AAAAIA1\n\n"
        "[10.0.0.7]:2222 ssh-ed25519 AAAAC3NzaC1lZDI1NTE5AAAAIA2\n";
    write_file(pin_file(), text);
    EXPECT_FALSE(forget_device_host_key("10.0.0.8", 22));
    EXPECT_EQ(read_file(pin_file()), text);

    EXPECT_TRUE(forget_device_host_key("10.0.0.7", 2222));
    EXPECT_EQ(read_file(pin_file()), "# pinned panels\n10.0.0.7 ssh-ed25519 AAAAC3NzaC1lZDI1NTE5AAAAIA1\n\n");
    // Without a port argument the plain name is meant, which is the form for port 22.
    EXPECT_TRUE(forget_device_host_key("10.0.0.7"));
    EXPECT_EQ(read_file(pin_file()), "# pinned panels\n\n");
}

TEST_F(SshSession, NewPanelIsAddedToAnExistingFileBesideTheOthers) {
    write_file(pin_file(), "10.0.0.7 ssh-ed25519 AAAAC3NzaC1lZDI1NTE5AAAAIA1\n");
    connect()->close();
    EXPECT_THAT(test::file_lines(pin_file()),
                ElementsAre("10.0.0.7 ssh-ed25519 AAAAC3NzaC1lZDI1NTE5AAAAIA1", expected_pin()));
}

TEST_F(SshSession, PinFileThatCannotBeWrittenFailsTheConnection) {
    std::filesystem::create_directories(pin_file());  // a folder where the file belongs
    try {
        connect();
        FAIL() << "connected without saving the pin";
    } catch (const DeviceDeployError&) {
        // This handler comes before the general one, so that a deploy error cannot pass for the
        // plain exception the test expects.
        FAIL() << "a file error became a deploy error";
    } catch (const std::exception&) {
    }
}

TEST_F(SshSession, LoginFailuresHaveTheirOwnTexts) {
    // With the default key in use the login could succeed by key, and the wrong password would
    // never matter.
    use_default_key(false);
    try {
        connect("not the password");
        FAIL();
    } catch (const HostKeyChangedError&) {
        // Caught on its own so that a refused host key is not taken for a refused login.
        FAIL();
    } catch (const DeviceDeployError& e) {
        EXPECT_STREQ(e.what(), "Authentication failed \u2014 check the username/password.");
    }

    // Nothing listens on this port, so the connection itself fails. Only the start of the message
    // is compared, since the reason after it comes from the system.
    const int closed = test::free_loopback_port();
    try {
        _connect_ssh("127.0.0.1", closed, "root", "");
        FAIL();
    } catch (const DeviceDeployError& e) {
        EXPECT_THAT(e.what(), StartsWith("Could not connect to 127.0.0.1:" + std::to_string(closed) + ": "));
    }
}

TEST_F(SshSession, EveryConnectionLetsGoOfItsSocket) {
    // Counts the links in /proc/self/fd, one for each open descriptor. The iterator's own
    // descriptor is open during every count, so it adds the same to both sides of the comparison.
    auto open_descriptors = [] {
        std::size_t n = 0;
        for (const auto& e : std::filesystem::directory_iterator("/proc/self/fd")) n += e.is_symlink() ? 1 : 0;
        return n;
    };
    // One full connection comes before the first count, so that descriptors a library opens once
    // and keeps are not mistaken for a leak.
    connect()->close();
    const std::size_t before = open_descriptors();
    // Nothing is closed by hand here: the end of each round destroys the SFTP session first and
    // the client after it, and that alone must release the socket.
    for (int i = 0; i < 5; ++i) {
        auto client = connect();
        SftpSession sftp(*client);
        _run(*client, "true", [](const std::string&) {});
    }
    // A login that fails throws before the caller has a client to close, so the connecting code
    // has to release the socket itself.
    use_default_key(false);
    for (int i = 0; i < 3; ++i) EXPECT_THROW(connect("not the password"), DeviceDeployError);
    EXPECT_EQ(open_descriptors(), before);
}

TEST_F(SshSession, SilentPeerIsGivenUpAfterTheLoginWaitOrAtOnceOnAStop) {
    SshSettings waits = ssh_settings();
    // 1000 ms is what the message below prints as "1 s".
    waits.login_timeout = std::chrono::milliseconds(1000);
    set_ssh_settings(waits);
    // It takes the connection and never says a word.
    test::BlackHoleListener silent;
    const std::string where = "Could not connect to 127.0.0.1:" + std::to_string(silent.port()) + ": ";
    // Used for both halves of the test: here it marks the start of the attempt, later the stopper
    // thread sets it to the moment of the stop.
    auto t0 = std::chrono::steady_clock::now();
    try {
        _connect_ssh("127.0.0.1", silent.port(), "root", "");
        FAIL();
    } catch (const DeviceDeployError& e) {
        EXPECT_EQ(std::string(e.what()), where + "the device stopped answering (nothing came back for 1 s)");
    }
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(5));

    // With a login wait of 30 s, an end within one second of the stop can only come from the stop
    // request.
    waits.login_timeout = std::chrono::seconds(30);
    set_ssh_settings(waits);
    std::stop_source stop;
    std::thread stopper([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        // Taken before the request, so the measured time covers the whole reaction to it and
        // leaves out the 500 ms of sleep.
        t0 = std::chrono::steady_clock::now();
        stop.request_stop();
    });
    try {
        _connect_ssh("127.0.0.1", silent.port(), "root", "", stop.get_token());
        ADD_FAILURE();
    } catch (const DeviceDeployError& e) {
        EXPECT_STREQ(e.what(), "Stopped.");
    }
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(1));
    stopper.join();
}

TEST_F(SshSession, QuietCommandRunsOnWhileThePanelAnswersAndAFrozenPanelIsGivenUp) {
    SshSettings waits = ssh_settings();
    // Five keepalive intervals of 300 ms fit into the reply wait of 1500 ms. A living panel
    // therefore has several chances to answer before it is given up, even if the command prints
    // nothing.
    waits.reply_timeout = std::chrono::milliseconds(1500);
    waits.keepalive_interval = std::chrono::milliseconds(300);
    set_ssh_settings(waits);
    auto client = connect();
    std::vector<std::string> lines;
    auto log = [&](const std::string& l) { lines.push_back(l); };
    // Twice the reply wait without a line of output.
    _run(*client, "sleep 3; echo done", log);
    EXPECT_THAT(lines, ElementsAre("done"));

    std::thread freezer([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        // SIGSTOP freezes the server's session processes but leaves the TCP connection open. The
        // client sees no close and no error, just silence, and has to notice that by its own
        // clock.
        EXPECT_GT(sshd->signal_sessions(SIGSTOP), 0);
    });
    const auto t0 = std::chrono::steady_clock::now();
    try {
        _run(*client, "sleep 30", log);
        ADD_FAILURE() << "the command ran to its end";
    } catch (const DeviceDeployError& e) {
        EXPECT_EQ(std::string(e.what()), "The device at 127.0.0.1:" + std::to_string(port) +
                                             " stopped answering while a command ran (nothing came back for 1.5 s); "
                                             "the connection was given up.");
    }
    // The freeze comes after about 0.5 s and the reply wait adds 1.5 s, so the end is due at about
    // 2 s. The limit leaves room for a slow machine and is still far below the 30 s of the
    // command.
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(6));
    freezer.join();
    // The sessions can answer again from here on, so the failure of the next command comes from
    // the client's own state and not from a frozen server.
    sshd->signal_sessions(SIGCONT);
    // A link that was given up stays given up.
    EXPECT_THROW(_run(*client, "true", log), std::exception);
}

TEST_F(SshSession, AgentKeyLogsInWithABlankPassword) {
    // With the default key off and a blank password, the agent's key is the one way in that this
    // test sets up.
    use_default_key(false);
    const std::string sock = (dir / "agent.sock").string();
    const std::string agent = test::command_output("ssh-agent -a " + test::shell_word(sock) + " -s");
    const std::size_t at = agent.find("SSH_AGENT_PID=");
    ASSERT_NE(at, std::string::npos) << agent;
    // "SSH_AGENT_PID=" has 14 characters, so the number starts at at + 14; stoi stops at the
    // semicolon that follows it.
    const pid_t agent_pid = std::stoi(agent.substr(at + 14));
    // ssh-agent puts itself in the background and would outlive the test. The destructor ends it
    // on every way out, also when an ASSERT below returns early.
    struct AgentStop {
        pid_t pid;
        ~AgentStop() { ::kill(pid, SIGTERM); }
    } agent_stop{agent_pid};
    // Both ssh-add and the client under test find the agent through this variable, so it must be
    // set before either runs.
    test::ScopedEnv env("SSH_AUTH_SOCK", sock.c_str());
    ASSERT_EQ(std::system(("ssh-add -q " + test::shell_word((dir / "client_key").string()) + " 2>/dev/null").c_str()),
              0);
    auto client = connect("");
    EXPECT_TRUE(client->is_open());
}

TEST_F(SshSession, RunStreamsNonEmptyLinesAndRaisesOnAFailingStatus) {
    auto client = connect();
    std::vector<std::string> lines;
    // Covers the ways a line can end: "one" with a carriage return, then two blank lines that are
    // dropped, then "two", and at the end "last" without a newline, which must still be delivered.
    const std::string cmd = "printf 'one\\r\\n\\r\\n\\ntwo\\n'; echo err >&2; printf 'last'; exit 3";
    try {
        _run(*client, cmd, [&](const std::string& l) { lines.push_back(l); });
        FAIL();
    } catch (const DeviceDeployError& e) {
        // Nothing follows the newline although the command wrote "err" to its error output: that
        // text went to the log callback.
        EXPECT_EQ(std::string(e.what()), "Command failed (exit 3): " + cmd + "\n");
    }
    // On a terminal the error output arrives in the same stream.
    EXPECT_THAT(lines, ElementsAre("one", "two", "err", "last"));
    // A failing command must not spoil the connection; the same client runs the next one.
    _run(*client, "true", [&](const std::string& l) { lines.push_back(l); });
}

TEST_F(SshSession, LinesReachTheLogWhileTheCommandStillRuns) {
    auto client = connect();
    const std::string flag = (dir / "first_seen").string();
    // The command waits (up to 10 s) for the log to have seen its first line.
    const std::string cmd = "echo first; i=0; while [ ! -e " + shell_quote(flag) +
                            " ] && [ $i -lt 200 ]; do sleep 0.05; i=$((i+1)); done; "
                            "[ -e " + shell_quote(flag) + " ] && echo second";
    std::vector<std::string> lines;
    _run(*client, cmd, [&](const std::string& l) {
        lines.push_back(l);
        if (l == "first") write_file(flag, "");
    });
    EXPECT_THAT(lines, ElementsAre("first", "second"));
}

TEST_F(SshSession, StopRequestAbortsARunningCommand) {
    auto client = connect();
    std::stop_source stop;
    // The token is given to the client and not to the call, so _run has to look at it while it
    // waits for output.
    client->set_stop_token(stop.get_token());
    std::thread stopper([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        stop.request_stop();
    });
    try {
        _run(*client, "sleep 30", [](const std::string&) {});
        ADD_FAILURE() << "the command ran to its end";
    } catch (const DeviceDeployError& e) {
        EXPECT_STREQ(e.what(), "Stopped.");
    }
    stopper.join();
}

TEST_F(SshSession, SudoFeedsThePasswordWithoutEchoingOrLoggingIt) {
    // Blanks, quotes and a dollar sign would be changed or split if the password ever passed
    // through a shell command line.
    const std::string pw = "pw with 'quote' $x";
    write_file(dir / "sudo_password", pw);
    auto client = connect();
    std::vector<std::string> lines;
    auto log = [&](const std::string& l) { lines.push_back(l); };
    _sudo(*client, "sh -c 'echo ran as root'", log, pw);
    EXPECT_THAT(lines, ElementsAre("ran as root"));
    // The recorded call shows the arguments sudo received: the remote shell has removed the
    // quotes, and the password is not among them.
    EXPECT_THAT(calls(), ElementsAre("sudo -S sh -c echo ran as root"));

    // A line that still holds the password is masked.
    lines.clear();
    // The command reads the password from its input and prints it on purpose. The mask is eight
    // stars for a password of 18 characters, so it does not give away the length.
    _run(*client, "read -r line; echo \"got $line\"", log, pw);
    EXPECT_THAT(lines, ElementsAre("got ********"));

    lines.clear();
    try {
        // A refused password shows up as an ordinary failed command, and the text quotes that
        // command; neither the error nor the log may hold what was typed.
        _sudo(*client, "true", log, std::string("wrong"));
        FAIL();
    } catch (const DeviceDeployError& e) {
        EXPECT_THAT(e.what(), StartsWith("Command failed (exit 1): sudo -S true"));
        EXPECT_THAT(e.what(), ::testing::Not(HasSubstr("wrong")));
    }
    for (const std::string& l : lines) EXPECT_THAT(l, ::testing::Not(HasSubstr("wrong")));
}

TEST_F(SshSession, SudoReadsEveryPasswordFromItsInputAndRunsPlainOnlyWithoutOne) {
    auto client = connect();
    std::vector<std::string> lines;
    auto log = [&](const std::string& l) { lines.push_back(l); };
    // An empty password (the panel's sudo takes an empty line here) still goes through the input:
    // a plain sudo would ask on the terminal and fail or wait.
    _sudo(*client, "sh -c 'echo ran'", log, std::string());
    EXPECT_THAT(lines, ElementsAre("ran"));
    write_file(dir / "sudo_nopasswd", "");
    // No password at all, unlike an empty one, selects sudo without -S, as the second recorded
    // call shows.
    _sudo(*client, "true", log, std::nullopt);
    EXPECT_THAT(calls(), ElementsAre("sudo -S sh -c echo ran", "sudo true"));
}

TEST_F(SshSession, SudoPasswordIsResolvedAndCheckedOnce) {
    write_file(dir / "sudo_password", "right one");
    auto client = connect();
    EXPECT_EQ(_resolve_sudo_password(*client, "right one"), std::optional<std::string>("right one"));
    // The first call asks whether sudo works without a password. Just because that fails, the
    // second one checks the given password, and it runs a single time.
    EXPECT_THAT(calls(), ElementsAre("sudo -n true", "sudo -S -v"));

    // An empty password is wrong here too and must be refused like any other. The time limit
    // catches a check that would sit waiting at a repeated prompt.
    for (const std::string wrong : {"wrong one", ""}) {
        const auto t0 = std::chrono::steady_clock::now();
        EXPECT_THROW(_resolve_sudo_password(*client, wrong), DeviceDeployError) << wrong;
        EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(10));
    }

    write_file(dir / "sudo_nopasswd", "");
    // When sudo needs no password, the typed one is dropped. The empty optional is what makes
    // _sudo run the plain form later.
    EXPECT_EQ(_resolve_sudo_password(*client, "typed anyway"), std::nullopt);
}

TEST_F(SshSession, SudoThatNeverAnswersTheCheckIsGivenUp) {
    // A sudo that takes the password and then hangs.
    write_file(dir / "stubs" / "sudo",
               "#!/bin/sh\ncase \"$1\" in -n) exit 1;; esac\nexec sleep 60\n");
    // The stub has just been written as a plain text file; it needs its execute bit, or the shell
    // would fail to run it and the check would not hang.
    std::filesystem::permissions(dir / "stubs" / "sudo", std::filesystem::perms::owner_all);
    auto client = connect();
    try {
        // The stub fails "sudo -n", so the password check follows and hangs for 60 s. The error
        // must come from the time limit of the check itself.
        _resolve_sudo_password(*client, "pw");
        FAIL();
    } catch (const DeviceDeployError& e) {
        EXPECT_THAT(e.what(), HasSubstr("did not answer"));
    }
}

TEST_F(SshSession, MkdirCreatesMissingParentsFromTheTop) {
    auto client = connect();
    SftpSession sftp(*client);
    const std::filesystem::path base = dir / "tree";
    std::filesystem::create_directories(base / "a");
    // "a" exists while "b" and "c" do not, so the call has to pass over what is there and create
    // the rest in order. The closing slash must not count as one more, empty name.
    _mkdir_p(sftp, (base / "a" / "b" / "c").string() + "/");
    EXPECT_TRUE(std::filesystem::is_directory(base / "a" / "b" / "c"));
    write_file(base / "plain", "x");
    _mkdir_p(sftp, (base / "plain").string());  // exists as a file: nothing happens
    EXPECT_TRUE(std::filesystem::is_regular_file(base / "plain"));
}

TEST_F(SshSession, UploadDirSendsTheTreeInNameOrderAndLogsEachFile) {
    const std::filesystem::path local = dir / "local";
    write_file(local / "b.txt", "bee");
    write_file(local / "A" / "x", std::string(200000, 'x'));
    write_file(local / "a.txt", "ay");
    write_file(local / ".hidden", "h");
    write_file(local / "A" / "run_me", "#!/bin/sh\necho ran\n");
    // This makes mode 0750, so the execute bits are set for owner and group but not for others.
    std::filesystem::permissions(local / "A" / "run_me", std::filesystem::perms::owner_all |
                                                             std::filesystem::perms::group_read |
                                                             std::filesystem::perms::group_exec);
    std::filesystem::permissions(local / "a.txt", std::filesystem::perms::owner_read |
                                                      std::filesystem::perms::owner_write);
    std::filesystem::create_directories(local / "empty");
    auto client = connect();
    SftpSession sftp(*client);
    std::vector<std::string> lines;
    const std::filesystem::path remote = dir / "remote side" / "deep";
    _upload_dir(sftp, local, remote.string(), [&](const std::string& l) { lines.push_back(l); });
    // Names are ordered by byte value: "." comes before "A", and capitals come before small
    // letters. The folder "A" is therefore sent between ".hidden" and "a.txt", with "run_me" ahead
    // of "x". Folders get no line of their own, and the empty one leaves no trace in the log.
    EXPECT_THAT(lines, ElementsAre("  .hidden", "  run_me", "  x", "  a.txt", "  b.txt"));
    for (const char* f : {"b.txt", "A/x", "A/run_me", "a.txt", ".hidden"})
        EXPECT_EQ(read_file(remote / f), read_file(local / f)) << f;
    EXPECT_TRUE(std::filesystem::is_directory(remote / "empty"));
    // The execute bits came along; a file without any gets none.
    auto mode = [](const std::filesystem::path& p) {
        // The mask drops the file type bits from st_mode and keeps the permission bits.
        struct stat st {};
        EXPECT_EQ(::stat(p.c_str(), &st), 0) << p;
        return st.st_mode & 07777u;
    };
    // 0750 & 0111 is 0110: the copy is executable for owner and group, as the local file is.
    EXPECT_EQ(mode(remote / "A" / "run_me") & 0111u, 0110u);
    EXPECT_EQ(test::command_output(test::shell_word((remote / "A" / "run_me").string())), "ran\n");
    EXPECT_EQ(mode(remote / "a.txt") & 0111u, 0u);
    EXPECT_EQ(mode(remote / "b.txt") & 0111u, 0u);
    // Whatever the server's umask, nothing that arrives can be written by group or others.
    for (const auto& e : std::filesystem::recursive_directory_iterator(remote))
        EXPECT_EQ(mode(e.path()) & 022u, 0u) << e.path();
    // Each file was written under a temporary name and moved into place: none is left over.
    for (const auto& e : std::filesystem::recursive_directory_iterator(dir / "remote side"))
        EXPECT_FALSE(e.path().filename().string().ends_with(PARTIAL_SUFFIX)) << e.path();

    // An upload replaces what is there.
    write_file(local / "b.txt", "b");
    // The new content is shorter than the old "bee", so a write over the old file without cutting
    // it would leave "bee" behind.
    _upload_file(sftp, local / "b.txt", (remote / "b.txt").string());
    EXPECT_EQ(read_file(remote / "b.txt"), "b");
    // A local file that cannot be read and a remote path that cannot be written are reported by
    // different exception types, which lets a caller tell the two sides apart.
    EXPECT_THROW(_upload_file(sftp, local / "missing", (remote / "m").string()), std::system_error);
    EXPECT_THROW(_upload_file(sftp, local / "a.txt", (dir / "no such" / "m").string()), SftpIoError);
    // A folder in the way of the final name: the temporary file goes again.
    std::filesystem::create_directories(remote / "in the way" / "inner");
    // The content can be sent, but the final move cannot replace a folder that holds something.
    // The temporary file would lie beside that folder, which is where the loop looks.
    EXPECT_THROW(_upload_file(sftp, local / "a.txt", (remote / "in the way").string()), SftpIoError);
    for (const auto& e : std::filesystem::directory_iterator(remote))
        EXPECT_FALSE(e.path().filename().string().ends_with(PARTIAL_SUFFIX)) << e.path();
}

}  // namespace
}  // namespace velquor::device_deploy
