#pragma once

#include <cstddef>
#include <initializer_list>
#include <string>
#include <string_view>

#include "packet/HexText.h"

namespace pcmd::test {

// The field texts of a message, Dev first; the fields not given stay empty.
inline FieldTexts Fields(std::initializer_list<std::string_view> texts) {
    FieldTexts fields;
    std::size_t i = 0;
    for (const std::string_view text : texts) {
        fields[i++] = std::string(text);
    }
    return fields;
}

}  // namespace pcmd::test
