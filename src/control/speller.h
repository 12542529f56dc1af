#pragma once

#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

typedef struct str_enchant_broker EnchantBroker;
typedef struct str_enchant_dict EnchantDict;

namespace qv {

// Spelling through Enchant (Hunspell's dictionaries, as the desktop installs them). Words the
// user adds go to a word list of our own in $XDG_DATA_HOME/quillvane/, or, while a sealed
// document is open, stay in memory for the session: nothing of a sealed text reaches a file.
class Speller {
public:
    Speller();
    ~Speller();
    Speller(const Speller&) = delete;
    Speller& operator=(const Speller&) = delete;

    // The installed dictionaries' languages ("en_US", "ru_RU"), sorted.
    std::vector<std::string> Languages() const;
    // The installed language nearest the locale's (LC_ALL, LC_MESSAGES, LANG: "de_DE.UTF-8"
    // gives de_DE, else de); empty where none is.
    std::string LanguageForLocale() const;
    // Opens the dictionary of language; false (and no dictionary) where it is not installed.
    bool Open(const std::string& language);
    const std::string& Language() const { return language_; }
    bool Ready() const { return dict_ != nullptr; }

    // Whether a word (UTF-8) is spelt right: in the dictionary, added or ignored. Answers are
    // kept, so a screen of words costs a look each the first time only.
    bool Correct(std::string_view word);
    // Up to most suggestions for a misspelt word.
    std::vector<std::string> Suggest(std::string_view word, size_t most = 5) const;
    // Adds a word: to the user's word list, or where keep is false, for this session only.
    void Add(std::string_view word, bool keep);
    // Takes a word as right for this session.
    void Ignore(std::string_view word);
    // Forgets the answers kept, which hold the words of the text they were asked for.
    void Forget() { known_.clear(); }
    // Where the user's word list lies; empty without a home.
    static std::string WordListPath();

private:
    EnchantBroker* broker_ = nullptr;
    EnchantDict* dict_ = nullptr;
    EnchantDict* words_ = nullptr; // the user's word list
    std::string language_;
    std::unordered_map<std::string, bool> known_; // document words: never written anywhere
};

} // namespace qv
