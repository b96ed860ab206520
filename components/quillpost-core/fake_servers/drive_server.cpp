// The fake sign-in server and drive service as a program of its own, for the desktop program's window tests: it
// serves until its standard input closes (the test holds the other end), with a personal space whose top folder
// holds "Reports" and, in it, "numbers.pdf".
//
//   quillpost_fake_drive_server <state file> <app scheme>
//
// Kept out of tests/, whose sources make up the test binary.
//
// The state file, written once the server listens, is a JSON object: "connect_to" (the HOST:443:127.0.0.1:PORT
// entries), "ca_pem", and "file" (the drive file's id, name and content).

#include <chrono>
#include <fstream>
#include <iostream>
#include <string>

#include "fakes/fake_drive.hpp"
#include "quillpost/contracts/json/encoding.hpp"
#include "quillpost/contracts/model/json_value.hpp"

int main(int argc, char** argv) {
    if (argc != 3) {
        std::cerr << "usage: quillpost_fake_drive_server <state file> <app scheme>\n";
        return 2;
    }
    using quillpost::core::fakes::FakeDrive;
    FakeDrive drive([] { return std::chrono::system_clock::now(); }, argv[2]);
    const std::string reports = "aaaaaaaa-0000-0000-0000-0000000000a1";
    const std::string file_id = "bbbbbbbb-0000-0000-0000-0000000000b1";
    const std::string content = "%PDF-1.4 quarterly numbers\n";
    drive.add_file({reports, "s1", "00000000-0000-0000-0000-000000000001", "Reports", "folder", ""});
    drive.add_file({file_id, "s1", reports, "numbers.pdf", "file", content});

    namespace c = quillpost::contracts;
    c::JsonValue::Array connect_to;
    for (const auto& entry : drive.connect_to()) connect_to.emplace_back(entry);
    c::JsonValue::Object file{{"id", c::JsonValue(file_id)}, {"name", c::JsonValue(std::string("numbers.pdf"))},
                              {"content", c::JsonValue(content)}};
    c::JsonValue::Object state{{"connect_to", c::JsonValue(std::move(connect_to))},
                               {"ca_pem", c::JsonValue(drive.ca_pem())},
                               {"file", c::JsonValue(std::move(file))}};
    {
        const std::string temporary = std::string(argv[1]) + ".part";
        std::ofstream(temporary) << c::json::write_json(c::JsonValue(std::move(state)));
        std::rename(temporary.c_str(), argv[1]);
    }
    // Serves on its own threads until the test lets go of standard input.
    for (std::string line; std::getline(std::cin, line);) {
    }
    return 0;
}
