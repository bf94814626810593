#pragma once
// Local date and time as text for log entries.

namespace ovra {

class cTimestamp {
public:
    cTimestamp() = default;
    virtual ~cTimestamp() = default;

    // Each call reads the clock again; the result stays valid until the next call.
    virtual const char* getDate(const char* separator);
    virtual const char* getTime(const char* separator);
    virtual const char* getDateTime(const char* dateSeparator, const char* timeSeparator);

private:
    char m_Text[32];
};

}  // namespace ovra
