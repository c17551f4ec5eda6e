// The server's configuration file: the users who may register and call.
//
//   # comment
//   user NAME SECRET [msgcount=N] [auth=md5|plaintext] [encryption=off|aes128|required]
//   guest NAME        NAME may call the extensions without a secret
//   extension NUMBER [format=CODEC] STEP...   a scripted extension (scenario.h)
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>

#include "scenario.h"

namespace iaxserver {

enum class AuthMethod { Md5, PlainText };

// AES-128 call encryption: Aes128 agrees when the caller offers it,
// Required refuses a call that is not encrypted.
enum class Encryption { Off, Aes128, Required };

struct User {
    std::string name;
    std::string secret;
    std::optional<uint16_t> msgCount;  // sent in REGACK only when set
    AuthMethod auth = AuthMethod::Md5;
    Encryption encryption = Encryption::Off;
};

struct Config {
    std::map<std::string, User> users;
    // Callers who need no secret; they reach the extensions only, never a
    // user, and cannot register.
    std::set<std::string> guests;
    // Numbers whose calls follow a script, by number.
    std::map<std::string, Scenario> scenarios;
};

// Reads the file; on failure returns nullopt and says why in `error` (with
// the line number, never the secret).
std::optional<Config> loadConfig(const std::string& path, std::string& error);

// Same, for the text of a file (what loadConfig uses after reading it).
std::optional<Config> parseConfig(const std::string& text, std::string& error);

}  // namespace iaxserver
