#pragma once
// The exception kinds the components raise. Every failure carries a
// human-readable message; callers show it as it stands.
#include <cstdint>
#include <exception>
#include <string>

namespace qx {

class Exception : public std::exception {
public:
    explicit Exception(std::string message) : FMessage(std::move(message)) {}
    const std::string& Message() const noexcept { return FMessage; }
    const char* what() const noexcept override { return FMessage.c_str(); }

private:
    std::string FMessage;
};

// A value does not fit the narrow field it is converted into.
class ERangeError : public Exception {
public:
    ERangeError() : Exception("Range check error") {}
    explicit ERangeError(std::string message) : Exception(std::move(message)) {}
};

// A text is not a valid number ("'ID' is not a valid integer value").
class EConvertError : public Exception {
public:
    using Exception::Exception;
};

// An index outside a string list.
class EStringListError : public Exception {
public:
    using Exception::Exception;
};

// File failures. EInOutError carries the operating system's error number.
class EStreamError : public Exception {
public:
    using Exception::Exception;
};
class EFOpenError : public EStreamError {
public:
    using EStreamError::EStreamError;
};
class EFCreateError : public EStreamError {
public:
    using EStreamError::EStreamError;
};
class EReadError : public EStreamError {
public:
    using EStreamError::EStreamError;
};
class EWriteError : public EStreamError {
public:
    using EStreamError::EStreamError;
};
class EInOutError : public Exception {
public:
    EInOutError(int errorCode, std::string message)
        : Exception(std::move(message)), ErrorCode(errorCode) {}
    // The message every file of the platform gives for an errno value:
    // "I/O error 21: Is a directory".
    explicit EInOutError(int errorCode);
    int ErrorCode;
};

// Integer conversions used wherever a reply field becomes a number.
// StrToInt raises EConvertError; StrToIntDef gives the default instead.
int32_t StrToInt(const std::string& s);
int32_t StrToIntDef(const std::string& s, int32_t def);
bool TryStrToInt(const std::string& s, int32_t& value);

} // namespace qx
