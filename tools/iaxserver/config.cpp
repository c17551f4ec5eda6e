/*
 * Turns the configuration text into a Config one line at a time. Text from a '#' onward is dropped
 * and blank lines are skipped; the first word then picks guest, extension or user handling.
 * Extension lines pass the rest of the raw line to parseScenario, and user lines apply their
 * options word by word. Any fault stops the whole parse with nullopt and a reason that begins with
 * the line number. loadConfig only reads the file and puts its path in front of that reason.
 */
#include "config.h"

#include <charconv>
#include <fstream>
#include <sstream>
#include <vector>

namespace iaxserver {

namespace {

// Stream extraction skips any run of blanks or tabs, so repeated spacing counts as one separator,
// and an all-blank line gives no words.
std::vector<std::string> words(const std::string& line) {
    std::istringstream in(line);
    std::vector<std::string> out;
    std::string word;
    while (in >> word) {
        out.push_back(word);
    }
    return out;
}

// The text must be digits only, since ptr has to reach the end and from_chars takes no sign for
// unsigned. "12x" stops at 'x' and fails; "70000" parses but fails the 0xFFFF bound.
std::optional<uint16_t> parseCount(const std::string& text) {
    unsigned value = 0;
    const char* end = text.data() + text.size();
    const auto [ptr, ec] = std::from_chars(text.data(), end, value);
    if (ec != std::errc() || ptr != end || value > 0xFFFF) {
        return std::nullopt;
    }
    return static_cast<uint16_t>(value);
}

}  // namespace

std::optional<Config> parseConfig(const std::string& text, std::string& error) {
    Config config;
    std::istringstream in(text);
    std::string line;
    // Counts every line read, comment and blank ones included, so the number in an error matches
    // the file.
    int number = 0;
    while (std::getline(in, line)) {
        ++number;
        const std::string where = "line " + std::to_string(number) + ": ";
        // Anything after the first '#' is gone, so neither a secret nor a quoted cause text can
        // contain '#'.
        if (const size_t hash = line.find('#'); hash != std::string::npos) {
            line.erase(hash);
        }
        const std::vector<std::string> w = words(line);
        if (w.empty()) {
            continue;
        }
        if (w[0] == "guest") {
            if (w.size() != 2) {
                error = where + "expected: guest NAME";
                return std::nullopt;
            }
            // One name may appear only once across users and guests together; insert reports a
            // repeated guest through a false second.
            if (config.users.contains(w[1]) || !config.guests.insert(w[1]).second) {
                error = where + "user '" + w[1] + "' is defined twice";
                return std::nullopt;
            }
            continue;
        }
        if (w[0] == "extension") {
            const std::string_view keyword = "extension";
            // Only blanks can come before the first word, so the first "extension" found is the
            // keyword itself. The remainder keeps its spacing and quotes, which parseScenario
            // needs because a quoted cause may hold blanks that words() would split.
            const size_t script = line.find(keyword) + keyword.size();
            auto scenario = parseScenario(std::string_view(line).substr(script), error);
            if (!scenario) {
                // parseScenario has already written its reason into error; only the line prefix is
                // added.
                error = where + error;
                return std::nullopt;
            }
            // Scenarios are keyed by extension number, so a second line for the same number fails
            // instead of replacing the first.
            if (!config.scenarios.insert(std::move(*scenario)).second) {
                error = where + "extension is defined twice";
                return std::nullopt;
            }
            continue;
        }
        if (w[0] != "user") {
            error = where + "unknown keyword '" + w[0] + "'";
            return std::nullopt;
        }
        if (w.size() < 3) {
            error = where +
                    "expected: user NAME SECRET [msgcount=N] [auth=md5|plaintext] "
                    "[encryption=off|aes128|required]";
            return std::nullopt;
        }
        User user;
        user.name = w[1];
        user.secret = w[2];
        // Options apply left to right, so a later auth= or encryption= overrides an earlier one.
        for (size_t i = 3; i < w.size(); ++i) {
            const std::string& option = w[i];
            if (option.starts_with("msgcount=")) {
                // Skips the nine characters of "msgcount="; "msgcount=" with nothing after it
                // fails, because parseCount rejects empty text.
                user.msgCount = parseCount(option.substr(9));
                if (!user.msgCount) {
                    error = where + "msgcount must be a number from 0 to 65535";
                    return std::nullopt;
                }
            } else if (option == "auth=md5") {
                user.auth = AuthMethod::Md5;
            } else if (option == "auth=plaintext") {
                user.auth = AuthMethod::PlainText;
            } else if (option == "encryption=off") {
                user.encryption = Encryption::Off;
            } else if (option == "encryption=aes128") {
                user.encryption = Encryption::Aes128;
            } else if (option == "encryption=required") {
                user.encryption = Encryption::Required;
            } else {
                error = where + "unknown option '" + option + "'";
                return std::nullopt;
            }
        }
        // The key comes from the MD5 challenge: a plain-text user has none.
        if (user.encryption != Encryption::Off && user.auth != AuthMethod::Md5) {
            error = where + "encryption needs auth=md5";
            return std::nullopt;
        }
        // Runs only after all options have parsed, so a repeated user line with a bad option
        // reports the option.
        if (config.users.contains(user.name) || config.guests.contains(user.name)) {
            error = where + "user '" + user.name + "' is defined twice";
            return std::nullopt;
        }
        // The key is taken out before user is moved into the map.
        const std::string name = user.name;
        config.users.emplace(name, std::move(user));
    }
    return config;
}

std::optional<Config> loadConfig(const std::string& path, std::string& error) {
    std::ifstream file(path);
    if (!file) {
        error = "cannot read " + path;
        return std::nullopt;
    }
    std::ostringstream text;
    // Reads the whole file into memory and hands the text to parseConfig, so parsing does not
    // depend on the file.
    text << file.rdbuf();
    std::optional<Config> config = parseConfig(text.str(), error);
    if (!config) {
        // The reason then reads "PATH: line N: reason".
        error = path + ": " + error;
    }
    return config;
}

}  // namespace iaxserver
