// The command table against itself and against every text that lists it again by hand:
// the root usage text, both completions and the man page must name exactly its commands
// and options, so a row added, renamed or given a new option fails here until each text
// follows.
#include <algorithm>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "commands.h"
#include "handlers.h"
#include "support/invocation.h"
#include "support/text.h"
#include "support/writers.h"
#include "usage.h"

namespace tessarine {
namespace {

using Lines = std::vector<std::string>;
// Command word to what a text lists of its options; words without options have no entry.
using OptionsByWord = std::map<std::string, Lines>;

std::string readFile(const char* path) {
  std::ifstream file(path);
  EXPECT_TRUE(file) << "cannot read " << path;
  std::ostringstream text;
  text << file.rdbuf();
  return text.str();
}

Lines linesOf(const std::string& text) {
  Lines lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

Lines wordsOf(const std::string& text) {
  Lines words;
  std::istringstream in(text);
  for (std::string word; in >> word;) words.push_back(word);
  return words;
}

// Every match of the first group of `pattern` in `text`, in order.
Lines captures(const std::string& text, const std::string& pattern) {
  Lines found;
  const std::regex re(pattern);
  for (auto it = std::sregex_iterator(text.begin(), text.end(), re); it != std::sregex_iterator(); ++it) {
    found.push_back((*it)[1]);
  }
  return found;
}

// The text between the first `begin` and the next `end` after it.
std::string between(const std::string& text, const std::string& begin, const std::string& end) {
  const std::size_t from = text.find(begin);
  EXPECT_NE(from, std::string::npos) << "no " << begin;
  if (from == std::string::npos) return "";
  const std::size_t start = from + begin.size();
  const std::size_t to = text.find(end, start);
  EXPECT_NE(to, std::string::npos) << "no " << end << " after " << begin;
  return text.substr(start, to == std::string::npos ? std::string::npos : to - start);
}

// "help" is answered before the table is consulted; every text lists it after the rows.
Lines commandWords() {
  Lines words;
  for (const Command& command : commandTable()) words.emplace_back(command.word);
  words.emplace_back("help");
  return words;
}

Lines methods() {
  Lines names;
  for (const Command& command : commandTable()) {
    if (!command.method.empty()) names.emplace_back(command.method);
  }
  return names;
}

// The table's options as a text spells each one.
template <typename Spelling>
OptionsByWord tableOptions(Spelling spell) {
  OptionsByWord options;
  for (const Command& command : commandTable()) {
    for (const CommandOption& option : command.options) {
      options[std::string(command.word)].push_back(spell(option));
    }
  }
  return options;
}

std::string plainName(const CommandOption& option) { return "--" + std::string(option.name); }

// The root usage text, split into its blocks.
struct RootUsage {
  std::map<std::string, std::string> globals;  // name to placeholder, empty for a switch
  Lines words;
  std::map<std::string, std::string> descriptions;
  Lines examples;
};

RootUsage rootUsage() {
  testing_support::StringWriter out;
  EXPECT_FALSE(printRootUsage(out));
  RootUsage usage;
  std::string block;
  for (const std::string& line : linesOf(out.text())) {
    if (!line.starts_with("  ")) {
      block = line;
      continue;
    }
    const Lines words = wordsOf(line);
    if (block == "Global flags:") {
      const bool takesValue = words.size() > 1 && words[1].starts_with("<");
      usage.globals[words[0]] = takesValue ? words[1] : "";
    } else if (block == "Commands:") {
      usage.words.push_back(words[0]);
      usage.descriptions[words[0]] = line.substr(line.find_first_not_of(' ', 2 + words[0].size()));
    } else if (block == "Examples:") {
      usage.examples.push_back(line);
    }
  }
  return usage;
}

std::set<std::string> globalNames(const RootUsage& usage, bool valuesOnly) {
  std::set<std::string> names;
  for (const auto& [name, placeholder] : usage.globals) {
    if (!valuesOnly || !placeholder.empty()) names.insert(name);
  }
  return names;
}

std::set<std::string> commandOptionNames() {
  std::set<std::string> names;
  for (const auto& [word, options] : tableOptions(plainName)) names.insert(options.begin(), options.end());
  return names;
}

// What each handler relies on its rows to hold: a method for those that send the row's,
// keys for those that send each option under its own, and options only where read.
TEST(CommandTableTest, RowsGiveTheirHandlersWhatTheyRead) {
  std::set<std::string_view> words;
  for (const Command& command : commandTable()) {
    SCOPED_TRACE(command.word);
    EXPECT_TRUE(words.insert(command.word).second) << "word twice";
    EXPECT_TRUE(command.summary.ends_with('.'));
    if (command.handler == runWithoutArguments) {
      EXPECT_FALSE(command.method.empty());
      EXPECT_TRUE(command.options.empty()) << "options that are never parsed";
    } else if (command.handler == runWithTextParams) {
      EXPECT_FALSE(command.method.empty());
      EXPECT_FALSE(command.options.empty());
      for (const CommandOption& option : command.options) EXPECT_FALSE(option.key.empty()) << option.name;
    } else {
      ASSERT_EQ(command.handler, runGenericCall);
      EXPECT_TRUE(command.method.empty()) << "the method is the option's";
      ASSERT_EQ(command.options.size(), 2u);
      EXPECT_EQ(command.options[0].name, "method");
      EXPECT_EQ(command.options[1].name, "params");
    }
    for (const CommandOption& option : command.options) {
      EXPECT_FALSE(option.placeholder.empty()) << option.name;
      EXPECT_FALSE(option.required && !option.fallback.empty()) << option.name << " can never be missing";
    }
  }
}

TEST(CommandTableTest, MatchesWholeWordsOnly) {
  EXPECT_NE(findCommand("start-update"), nullptr);
  for (const char* word : {"help", "Start", "star", "start ", "", "version"}) {
    EXPECT_EQ(findCommand(word), nullptr) << word;
  }
}

TEST(CommandTextsTest, RootUsageListsTheTable) {
  const RootUsage usage = rootUsage();
  EXPECT_EQ(usage.words, commandWords());
  // Every global option listed is one the tool takes; zero is a value of every kind.
  for (const std::string& name : globalNames(usage, false)) {
    EXPECT_EQ(testing_support::invoke({name + "=0", "help"}).status, 0) << name << " is not an option";
  }
  EXPECT_EQ(testing_support::invoke({"--unlisted=0", "help"}).status, 2);
  ASSERT_FALSE(usage.examples.empty());
  const OptionsByWord options = tableOptions(plainName);
  for (const std::string& example : usage.examples) {
    SCOPED_TRACE(example);
    const Lines words = wordsOf(example);
    ASSERT_GE(words.size(), 2u);
    EXPECT_EQ(words[0], "tessarine");
    ASSERT_NE(findCommand(words[1]), nullptr);
    for (const std::string& word : words) {
      if (!word.starts_with("--")) continue;
      const Lines& own = options.count(words[1]) ? options.at(words[1]) : Lines{};
      EXPECT_NE(std::find(own.begin(), own.end(), word), own.end()) << word;
    }
  }
}

TEST(CommandTextsTest, ZshCompletionListsTheTable) {
  const std::string script = readFile(ZSH_COMPLETION);
  const RootUsage usage = rootUsage();

  const Lines pairs = captures(between(script, "commands=(", "\n)"), R"('([^']*)')");
  Lines words;
  for (const std::string& pair : pairs) {
    const std::string word = pair.substr(0, pair.find(':'));
    words.push_back(word);
    EXPECT_EQ(pair.substr(word.size() + 1), usage.descriptions.at(word)) << "described as in the usage text";
  }
  EXPECT_EQ(words, commandWords());
  EXPECT_EQ(wordsOf(between(script, "methods=(", ")")), methods());

  const std::string globals = between(script, "_arguments -C", "'1:command");
  Lines names = captures(globals, R"('(--[a-z-]+)[=\[])");
  EXPECT_EQ(std::set<std::string>(names.begin(), names.end()), globalNames(usage, false));
  EXPECT_EQ(std::set<std::string>(names.begin(), names.end()).size(), names.size());

  // Each case of the command word offers the options, with their descriptions.
  OptionsByWord listed;
  Lines caseWords;
  for (const std::string& line : linesOf(between(script, "case $words[1] in", "\n    esac"))) {
    std::smatch match;
    if (std::regex_match(line, match, std::regex(R"(\s*([a-z|-]+)\))"))) {
      caseWords = wordsOf(testing_support::replaceAll(match[1], "|", " "));
    }
    for (const std::string& option : captures(line, R"((--[a-z-]+=\[[^\]]*\]))")) {
      for (const std::string& word : caseWords) listed[word].push_back(option);
    }
  }
  EXPECT_EQ(listed, tableOptions([](const CommandOption& option) {
              return plainName(option) + "=[" + std::string(option.description) + "]";
            }));
}

// The options named in the patterns of a bash case statement, as in "-id | --id)".
std::set<std::string> casePatternNames(const std::string& text) {
  std::set<std::string> names;
  const std::regex pattern(R"(\s*(-[-a-z| ]*)\).*)");
  const std::regex name("--?[a-z][a-z-]*");
  for (const std::string& line : linesOf(text)) {
    std::smatch match;
    if (!std::regex_match(line, match, pattern)) continue;
    for (const std::string& word : wordsOf(testing_support::replaceAll(match[1], "|", " "))) {
      if (std::regex_match(word, name)) names.insert(word);
    }
  }
  return names;
}

// Each option as typed with two hyphens and with one.
std::set<std::string> bothSpellings(std::set<std::string> names) {
  for (const std::string& name : std::set<std::string>(names)) names.insert(name.substr(1));
  return names;
}

TEST(CommandTextsTest, BashCompletionListsTheTable) {
  const std::string script = readFile(BASH_COMPLETION);
  const RootUsage usage = rootUsage();

  EXPECT_EQ(wordsOf(between(script, "_tessarine_commands=\"", "\"")), commandWords());
  EXPECT_EQ(wordsOf(between(script, "_tessarine_methods=\"", "\"")), methods());
  const Lines offered = captures(script, R"re(-W "(--[^"]*)")re");
  ASSERT_EQ(offered.size(), 1u);
  const Lines globals = wordsOf(offered[0]);
  EXPECT_EQ(std::set<std::string>(globals.begin(), globals.end()), globalNames(usage, false));

  OptionsByWord listed;
  const std::regex caseLine(R"re(\s*([a-z| -]+)\) echo "([^"]*)" ;;)re");
  for (const std::string& line : linesOf(between(script, "_tessarine_command_flags() {", "\n}"))) {
    std::smatch match;
    if (!std::regex_match(line, match, caseLine)) continue;
    for (const std::string& word : wordsOf(testing_support::replaceAll(match[1], "|", " "))) {
      listed[word] = wordsOf(match[2]);
    }
  }
  EXPECT_EQ(listed, tableOptions(plainName));

  // After an option that takes a value nothing is offered, neither options nor words; the
  // search for the command word steps over the values of the global ones.
  std::set<std::string> valueOptions;
  for (const std::string& block : captures(script, R"(case \$prev in([\s\S]*?)\n\s*esac)")) {
    valueOptions.merge(casePatternNames(block));
  }
  std::set<std::string> expected = commandOptionNames();
  expected.merge(globalNames(usage, true));
  EXPECT_EQ(valueOptions, bothSpellings(expected));
  EXPECT_EQ(casePatternNames(between(script, "case $word in", "esac")),
            bothSpellings(globalNames(usage, true)));
}

// A heading of the man page, roff escapes and fonts taken out: "stop --id component-id
// [--reason text]".
std::string plainRoff(std::string line) {
  line = std::regex_replace(line, std::regex(R"(^\.[A-Z]+ )"), "");
  line = std::regex_replace(line, std::regex(R"(\\f[BIR])"), "");
  line = testing_support::replaceAll(line, "\\-", "-");
  return testing_support::replaceAll(line, "\"", "");
}

// The heading after each .TP of one section.
Lines headings(const std::string& page, const std::string& section) {
  Lines found;
  const Lines lines = linesOf(between(page, ".SH " + section + "\n", "\n.SH "));
  for (std::size_t i = 0; i + 1 < lines.size(); ++i) {
    if (lines[i] == ".TP") found.push_back(plainRoff(lines[i + 1]));
  }
  return found;
}

TEST(CommandTextsTest, ManPageListsTheTable) {
  const std::string page = readFile(MAN_PAGE);

  std::set<std::string> globals;
  for (const std::string& heading : headings(page, "GLOBAL FLAGS")) {
    ASSERT_FALSE(wordsOf(heading).empty());
    globals.insert(wordsOf(heading)[0]);
  }
  EXPECT_EQ(globals, globalNames(rootUsage(), false));

  // Optional options stand in brackets.
  Lines words;
  OptionsByWord listed;
  for (const std::string& heading : headings(page, "COMMANDS")) {
    const Lines parts = wordsOf(heading);
    ASSERT_FALSE(parts.empty());
    words.push_back(parts[0]);
    for (const std::string& part : parts) {
      if (part.starts_with("--") || part.starts_with("[--")) listed[parts[0]].push_back(part);
    }
  }
  EXPECT_EQ(words, commandWords());
  EXPECT_EQ(listed, tableOptions([](const CommandOption& option) {
              return option.required ? plainName(option) : "[" + plainName(option);
            }));
}

}  // namespace
}  // namespace tessarine
