#pragma once
/// @file
/// The exception kinds the components raise. Every failure carries a
/// human-readable message; callers show it as it stands.
#include <cstdint>
#include <exception>
#include <string>

namespace qx {

/// The base of every exception the components raise.
///
/// Catching Exception catches every failure the components report; the
/// message is meant for the user and is complete in itself (no prefix or
/// error number needs to be added to it). Misuse that is a programming error
/// (an index out of range in TComponent::Components(), say) raises the
/// standard library's exceptions instead.
class Exception : public std::exception {
public:
    /// Makes an exception that reports message.
    explicit Exception(std::string message) : FMessage(std::move(message)) {}
    /// The message given at construction.
    const std::string& Message() const noexcept { return FMessage; }
    /// The same text as Message(), for code that catches std::exception.
    /// The pointer is valid as long as the exception object lives.
    const char* what() const noexcept override { return FMessage.c_str(); }

private:
    std::string FMessage;
};

/// A value does not fit the narrow field it is converted into.
///
/// The socket component raises it with the message "Range check error" when
/// a stream to send is longer than 2,147,483,647 bytes or a reply's number
/// does not fit its 16-bit field.
class ERangeError : public Exception {
public:
    /// Makes the error with the standard message "Range check error".
    ERangeError() : Exception("Range check error") {}
    /// Makes the error with a message of the caller's own.
    explicit ERangeError(std::string message) : Exception(std::move(message)) {}
};

/// A text is not a valid number ("'ID' is not a valid integer value").
///
/// Raised by StrToInt(), with the offending text quoted in the message.
class EConvertError : public Exception {
public:
    /// Takes the message as Exception(std::string) does.
    using Exception::Exception;
};

/// An index outside a string list.
///
/// TStringList raises it with the message "List index out of bounds (N)",
/// N being the index that was asked for.
class EStringListError : public Exception {
public:
    /// Takes the message as Exception(std::string) does.
    using Exception::Exception;
};

/// The base of the failures of TFileStream and of TStream's exact reads and
/// writes.
///
/// The operating system's reason is part of the message where there is one.
/// Note that EInOutError, which carries the operating system's error number,
/// is not derived from this class: code that handles every file failure
/// catches both.
class EStreamError : public Exception {
public:
    /// Takes the message as Exception(std::string) does.
    using Exception::Exception;
};
/// A file stream could not open an existing file.
///
/// The message names the file and the operating system's reason:
/// `Cannot open file "NAME". REASON`.
class EFOpenError : public EStreamError {
public:
    /// Takes the message as Exception(std::string) does.
    using EStreamError::EStreamError;
};
/// A file stream could not create its file (fmCreate).
///
/// The message names the file and the operating system's reason:
/// `Cannot create file "NAME". REASON`.
class EFCreateError : public EStreamError {
public:
    /// Takes the message as Exception(std::string) does.
    using EStreamError::EStreamError;
};
/// TStream::ReadBuffer() got fewer bytes than asked for: "Stream read error".
class EReadError : public EStreamError {
public:
    /// Takes the message as Exception(std::string) does.
    using EStreamError::EStreamError;
};
/// Bytes could not be written to a stream, by TStream::WriteBuffer() or by
/// the flush of a file stream: "Stream write error".
class EWriteError : public EStreamError {
public:
    /// Takes the message as Exception(std::string) does.
    using EStreamError::EStreamError;
};
/// A system call on a file failed: raised by TTextFile, TTextWriter and by
/// the reads of TFileStream.
///
/// It is derived from Exception directly, not from EStreamError.
class EInOutError : public Exception {
public:
    /// Makes the error with a message of the caller's own.
    EInOutError(int errorCode, std::string message)
        : Exception(std::move(message)), ErrorCode(errorCode) {}
    /// The message every file of the platform gives for an errno value:
    /// "I/O error 21: Is a directory".
    explicit EInOutError(int errorCode);
    /// The errno value the call failed with (for example 2 for a file that
    /// does not exist).
    int ErrorCode;
};

/// @name Integer conversions
/// Integer conversions used wherever a reply field becomes a number.
///
/// They accept leading blanks and one sign before the digits, and nothing
/// after them; the value must fit into 32 bits. Anything else (the empty
/// text included) is not a number.
///@{

/// The number in s; EConvertError "'s' is not a valid integer value" when s
/// is not one.
int32_t StrToInt(const std::string& s);
/// The number in s, or def when s is not one; never raises.
int32_t StrToIntDef(const std::string& s, int32_t def);
/// Converts s into value and returns true, or returns false and leaves
/// value as it was when s is not a number; never raises.
bool TryStrToInt(const std::string& s, int32_t& value);
/// StrToInt() for 64-bit numbers (article numbers of large servers), with
/// the same rules and failure.
int64_t StrToInt64(const std::string& s);
/// TryStrToInt() for 64-bit numbers.
bool TryStrToInt64(const std::string& s, int64_t& value);
///@}

} // namespace qx
