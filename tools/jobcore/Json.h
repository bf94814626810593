/*
 * Declares a chaining JSON writer: each call appends one item and returns the writer, and str()
 * gives the text so far with a final line break. Inside an array the key is left empty, which
 * omits the name.
 */
#pragma once
// A small writer of indented JSON for the job report.

#include <cstdint>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

namespace ovra::job {

class JsonWriter {
public:
    JsonWriter& beginObject(std::string_view key = {});
    JsonWriter& endObject();
    JsonWriter& beginArray(std::string_view key = {});
    JsonWriter& endArray();
    JsonWriter& value(std::string_view key, std::string_view text);
    // Without this overload a string literal would become a bool, since that built-in conversion
    // is preferred to the one to string_view.
    JsonWriter& value(std::string_view key, const char* text) { return value(key, std::string_view(text)); }
    JsonWriter& value(std::string_view key, std::int64_t number);
    // A plain int would otherwise be ambiguous between the number and bool overloads.
    JsonWriter& value(std::string_view key, int number) { return value(key, std::int64_t{number}); }
    JsonWriter& value(std::string_view key, std::uint64_t number);
    JsonWriter& value(std::string_view key, std::uint32_t number) { return value(key, std::uint64_t{number}); }
    JsonWriter& value(std::string_view key, double number);
    JsonWriter& value(std::string_view key, bool flag);
    JsonWriter& null(std::string_view key);
    std::string str() const { return m_Out.str() + "\n"; }

    static std::string quote(std::string_view text);

private:
    void item(std::string_view key);
    std::ostringstream m_Out;
    std::vector<bool> m_First;  // per open level: no item written yet
};

}  // namespace ovra::job
