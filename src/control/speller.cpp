#include "control/speller.h"

#include <algorithm>
#include <cstdlib>

#include <sys/stat.h>

#include <enchant.h>

namespace qv {

namespace {

void CollectLanguage(const char* tag, const char*, const char*, const char*, void* data) {
    auto* out = static_cast<std::vector<std::string>*>(data);
    out->push_back(tag);
}

// Answers kept at most, before they are forgotten and looked up again.
constexpr size_t kMostKnown = 200000;

// Makes each missing folder of path, private to the user.
void MakeFolders(const std::string& path) {
    for (size_t at = path.find('/', 1); at != std::string::npos; at = path.find('/', at + 1))
        ::mkdir(path.substr(0, at).c_str(), 0700);
    ::mkdir(path.c_str(), 0700);
}

} // namespace

Speller::Speller() : broker_(enchant_broker_init()) {}

Speller::~Speller() {
    if (broker_) {
        if (dict_)
            enchant_broker_free_dict(broker_, dict_);
        if (words_)
            enchant_broker_free_dict(broker_, words_);
        enchant_broker_free(broker_);
    }
}

std::vector<std::string> Speller::Languages() const {
    std::vector<std::string> tags;
    if (broker_)
        enchant_broker_list_dicts(broker_, CollectLanguage, &tags);
    std::sort(tags.begin(), tags.end());
    tags.erase(std::unique(tags.begin(), tags.end()), tags.end());
    return tags;
}

std::string Speller::LanguageForLocale() const {
    std::string locale;
    for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"})
        if (const char* v = std::getenv(name); v && *v) {
            locale = v;
            break;
        }
    locale = locale.substr(0, locale.find_first_of(".@"));
    if (locale.empty() || locale == "C" || locale == "POSIX" || !broker_)
        return {};
    if (enchant_broker_dict_exists(broker_, locale.c_str()))
        return locale;
    const std::string language = locale.substr(0, locale.find('_'));
    for (const std::string& tag : Languages())
        if (tag == language || tag.rfind(language + "_", 0) == 0)
            return tag;
    return {};
}

bool Speller::Open(const std::string& language) {
    if (dict_)
        enchant_broker_free_dict(broker_, dict_);
    dict_ = nullptr;
    language_.clear();
    known_.clear();
    if (!broker_ || language.empty() || !enchant_broker_dict_exists(broker_, language.c_str()))
        return false;
    dict_ = enchant_broker_request_dict(broker_, language.c_str());
    if (!dict_)
        return false;
    language_ = language;
    if (const std::string path = WordListPath(); !words_ && !path.empty()) {
        MakeFolders(path.substr(0, path.rfind('/'))); // Enchant makes the file, not its folder
        words_ = enchant_broker_request_pwl_dict(broker_, path.c_str());
    }
    return true;
}

bool Speller::Correct(std::string_view word) {
    if (!dict_ || word.empty())
        return true;
    const std::string key(word);
    if (auto it = known_.find(key); it != known_.end())
        return it->second;
    const auto n = static_cast<ssize_t>(word.size());
    const bool right = enchant_dict_check(dict_, word.data(), n) == 0 ||
                       (words_ && enchant_dict_check(words_, word.data(), n) == 0);
    if (known_.size() >= kMostKnown)
        known_.clear();
    known_.emplace(key, right);
    return right;
}

std::vector<std::string> Speller::Suggest(std::string_view word, size_t most) const {
    std::vector<std::string> out;
    if (!dict_ || word.empty())
        return out;
    size_t n = 0;
    char** list = enchant_dict_suggest(dict_, word.data(), static_cast<ssize_t>(word.size()), &n);
    for (size_t i = 0; list && i < n && out.size() < most; ++i)
        out.emplace_back(list[i]);
    if (list)
        enchant_dict_free_string_list(dict_, list);
    return out;
}

void Speller::Add(std::string_view word, bool keep) {
    if (!dict_ || word.empty())
        return;
    const auto n = static_cast<ssize_t>(word.size());
    if (keep && words_)
        enchant_dict_add(words_, word.data(), n);
    else
        enchant_dict_add_to_session(dict_, word.data(), n);
    known_[std::string(word)] = true;
}

void Speller::Ignore(std::string_view word) {
    if (!dict_ || word.empty())
        return;
    enchant_dict_add_to_session(dict_, word.data(), static_cast<ssize_t>(word.size()));
    known_[std::string(word)] = true;
}

std::string Speller::WordListPath() {
    std::string base;
    if (const char* data = std::getenv("XDG_DATA_HOME"); data && *data == '/')
        base = data;
    else if (const char* home = std::getenv("HOME"); home && *home == '/')
        base = std::string(home) + "/.local/share";
    else
        return {}; // no home: words are added for the session only
    return base + "/quillvane/words";
}

} // namespace qv
