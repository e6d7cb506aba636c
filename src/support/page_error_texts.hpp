#pragma once
// Error texts that the page recognises to choose the notice it shows for a failed command
// (its table in web/src: the launch rules, the network and the sign-in patterns). The back
// end words these failures with the constants below, and a page test reads this file and
// checks that its table still recognises every one of them, so a text changed here without
// the page (or the page's table without this file) fails that test.
//
// Each constant is the recognised phrase itself; a message may carry more around it
// ("classpath is empty for 1.20.1"). Every constant here must be one plain string literal:
// the page test reads them with a pattern, not a compiler.

namespace support::page_error_texts {

// ---- the launch

// A game is running or another launch is under way.
inline constexpr char kMinecraftAlreadyRunning[] = "MINECRAFT_ALREADY_RUNNING";
// The assembly's launch files are missing.
inline constexpr char kVersionJsonNotFound[] = "version json not found";
inline constexpr char kMainClassMissing[] = "mainClass is missing";
inline constexpr char kClasspathEmpty[] = "classpath is empty";
// The game backend refused or did not answer the game sign-in.
inline constexpr char kGmlSigninFailed[] = "gml signin failed";
inline constexpr char kGmlSigninRequestFailed[] = "gml signin request failed";
inline constexpr char kInvalidGmlSigninPayload[] = "invalid gml signin payload";

// ---- the sign-in

// The account needs its two-factor code: the page asks for it instead of showing a notice.
inline constexpr char kTotpRequired[] = "TOTP_REQUIRED";
// The API refused the sign-in without a message of its own.
inline constexpr char kLoginFailed[] = "login failed";
inline constexpr char kLoginRequestFailed[] = "login request failed";
inline constexpr char kRegisterRequestFailed[] = "register request failed";

// ---- the network, for any command

// The HTTP client's context for every request that got no whole answer.
inline constexpr char kErrorSendingRequest[] = "error sending request";
inline constexpr char kOperationTimedOut[] = "operation timed out";
// A download or manifest request that failed before an answer.
inline constexpr char kRequestFailed[] = "request failed";
// A transfer that stopped sending, or sent too slowly ever to finish.
inline constexpr char kStalled[] = "stalled";
inline constexpr char kTooSlow[] = "too slow";

}  // namespace support::page_error_texts
