// SPDX-License-Identifier: MIT
// Stand-in for the device's shared logging library: the process-wide logger and the
// millisecond sleep that the serial port library uses. A device build links the real
// library instead (CSERIALPORT_EXTERNAL_LOGGER).
#ifndef KEST_LOGGER_H
#define KEST_LOGGER_H

#if defined(__GNUC__)
#define KEST_API __attribute__((visibility("default")))
#define KEST_PRINTF(fmt, args) __attribute__((format(printf, fmt, args)))
#else
#define KEST_API
#define KEST_PRINTF(fmt, args)
#endif

namespace Kest
{

// Writes each line to standard error as "<name> <level>: <message>", when its level
// is at or below the threshold that Init() reads from KEST_LOG_LEVEL (default 1:
// failures only). When standard error is closed at Init(), it writes nothing: the
// descriptor may be a serial port's by then. Subclass it and override Log() to send the
// lines elsewhere.
class KEST_API Logger
{
public:
    explicit Logger(const char* name);
    virtual ~Logger();

    // One line: a numeric level (1 failure, 10 progress, 35 thread start and end), a
    // printf-style format and its values.
    virtual void Log(int level, const char* format, ...) KEST_PRINTF(3, 4);

    // Reads the threshold from the environment. Called once after construction.
    virtual void Init();

    Logger(const Logger&) = delete;
    Logger& operator=(const Logger&) = delete;

protected:
    char m_szName[32]; // the name given to the constructor, cut to fit
    int m_iThreshold;
};

class KEST_API LoggerWrapper
{
public:
    // The process-wide logger; null until a program or library creates it.
    static Logger* m_pLogger;
};

} // namespace Kest

// Pauses the calling thread for the given number of milliseconds.
KEST_API void Sleep(int milliseconds);

#endif // KEST_LOGGER_H
