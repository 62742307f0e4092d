// Numbers in saved states and value texts are written and read the same on
// every machine: with a point, whatever number locale the host runs under.
#pragma once
#include <locale.h>

// Makes the calling thread format and read numbers in the C locale for its
// scope. setlocale would change the whole host process, so uselocale is used.
class CNumbers {
public:
    CNumbers();
    ~CNumbers();
    CNumbers(const CNumbers&) = delete;
    CNumbers& operator=(const CNumbers&) = delete;

private:
    locale_t previous_ = nullptr;
};
