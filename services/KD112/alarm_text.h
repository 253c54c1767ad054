// Cleaning of the alarm database's texts and of the geo-object description.
#pragma once

#include <string>

// Removes every occurrence of part, searching again from the start after
// each removal; an empty part leaves text as it is.
std::string EraseAll(std::string text, const std::string& part);

// Removes the thirteen characters ! ? & @ : % ' " / ^ * + - (names and JIDs).
std::string RemoveSpecialCharacters(const std::string& text);

// Removes the twelve characters ! ? & : % ' " / ^ * + - (the description of
// the card; "@" stays).
std::string RemoveDescriptionCharacters(const std::string& text);

// CR and LF replaced by a blank: a value of an alarm file stays on its line.
std::string OneLine(std::string text);
