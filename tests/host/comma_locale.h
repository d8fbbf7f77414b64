// A locale with a decimal comma for one test's duration, as some hosts set
// one: numbers the plug-in prints or reads must not follow it.
#pragma once

#include <clocale>
#include <cstdio>
#include <string>

namespace zqtest {

class CommaLocale {
public:
    CommaLocale() {
        for (const char* name : {"de_DE.UTF-8", "de_DE.utf8", "de_DE", "fr_FR.UTF-8", "fr_FR.utf8"}) {
            if (std::setlocale(LC_ALL, name)) {
                char buffer[16];
                std::snprintf(buffer, sizeof buffer, "%.1f", 1.5);
                if (std::string(buffer) == "1,5") {
                    name_ = name;
                    return;
                }
            }
        }
        std::setlocale(LC_ALL, "C");
    }
    ~CommaLocale() { std::setlocale(LC_ALL, "C"); }
    CommaLocale(const CommaLocale&) = delete;
    CommaLocale& operator=(const CommaLocale&) = delete;
    bool active() const { return !name_.empty(); }

private:
    std::string name_;
};

}  // namespace zqtest
