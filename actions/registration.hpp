// Registration lookup: asks the service whether this machine's user already
// has an account. Two plain-HTTP requests, one after the other: a key from the
// public web host ("/api/user/link", member RandomKey in any letter case), then
// the account API host with that key ("/user/" + key); the answer is "true"
// when the second body contains "userId" anywhere.
#pragma once

#include <string>

// "true" or "false". A key that could not form an address (white space or a
// control character) is not sent, and both requests failing outright answer
// "false".
std::string userIsRegistered();

// The key of a link reply: the RandomKey member matched without regard to
// letter case; empty when the body is no JSON object or the member is missing
// or not a text.
std::string randomKeyOf(const std::string& linkBody);
