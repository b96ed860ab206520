/*
 * Each constant is a complete raw message whose bytes matter: line ends are written out as
 * escapes, so tests do not depend on how this source file is checked out. The views point at
 * string literals, which last for the whole program, so they can be kept in lists and passed
 * around freely. Editing a header, a boundary or a line end changes what a parser is being tested
 * on.
 */
#pragma once
// Messages as they arrive from real mail programs and lists: CRLF and bare-LF files, folded and encoded headers,
// quoted-printable HTML with remote pictures, a base64 attachment with an RFC 2231 file name, 8-bit UTF-8 text.

#include <string_view>

namespace quillpost::ipc::testing {

// The subject is folded: the line starting with a space continues it, giving "Re: [dev] quarterly
// planning notes". The message it replies to is not in this corpus. The space in the "-- " line
// must stay, since it marks the signature.
inline constexpr std::string_view kPlainReply =
    "Return-Path: <ana@lists.example.org>\r\n"
    "Received: from mx.example.org (mx.example.org [192.0.2.10])\r\n"
    "\tby inbound.example.net with ESMTPS id 4f1c2\r\n"
    "\tfor <me@example.net>; Tue, 03 Mar 2026 09:14:02 +0100\r\n"
    "From: =?UTF-8?Q?Ana_Mar=C3=ADa_L=C3=B3pez?= <ana@lists.example.org>\r\n"
    "To: me@example.net\r\n"
    "Subject: Re: [dev] quarterly\r\n"
    " planning notes\r\n"
    "Date: Tue, 03 Mar 2026 09:13:55 +0100\r\n"
    "Message-ID: <reply-7731@lists.example.org>\r\n"
    "In-Reply-To: <plan-7730@lists.example.org>\r\n"
    "References: <plan-7730@lists.example.org>\r\n"
    "MIME-Version: 1.0\r\n"
    "Content-Type: text/plain; charset=utf-8; format=flowed\r\n"
    "Content-Transfer-Encoding: 8bit\r\n"
    "\r\n"
    "Agreed on the milestones. The budget spreadsheet is attached to the\r\n"
    "thread, see the previous message.\r\n"
    "\r\n"
    "> Could everyone review the planning notes before Friday?\r\n"
    "\r\n"
    "-- \r\n"
    "Ana\r\n";

// In the quoted-printable parts =3D stands for an equals sign, so a picture's address is usable
// only after decoding. The boundary starts with "=_", which valid quoted-printable text cannot
// contain, so it cannot clash with a body line.
inline constexpr std::string_view kNewsletter =
    "From: Harbour Books <news@harbour-books.example>\r\n"
    "To: me@example.net\r\n"
    "Subject: =?utf-8?B?U3ByaW5nIHJlYWRpbmcgbGlzdCDwn5Oa?=\r\n"
    "Date: Wed, 04 Mar 2026 07:00:00 +0000\r\n"
    "Message-ID: <nl-2026-03@harbour-books.example>\r\n"
    "List-Unsubscribe: <https://harbour-books.example/unsubscribe?u=8812>\r\n"
    "MIME-Version: 1.0\r\n"
    "Content-Type: multipart/alternative; boundary=\"=_alt_5b1e\"\r\n"
    "\r\n"
    "--=_alt_5b1e\r\n"
    "Content-Type: text/plain; charset=\"utf-8\"\r\n"
    "Content-Transfer-Encoding: quoted-printable\r\n"
    "\r\n"
    "Our spring reading list is here =E2=80=93 twelve new titles.\r\n"
    "\r\n"
    "--=_alt_5b1e\r\n"
    "Content-Type: text/html; charset=\"utf-8\"\r\n"
    "Content-Transfer-Encoding: quoted-printable\r\n"
    "\r\n"
    "<html><body><h1>Spring reading list</h1>\r\n"
    "<p>Our spring reading list is here =E2=80=93 twelve new titles.</p>\r\n"
    "<img src=3D\"https://cdn.harbour-books.example/covers/spring.png\" alt=3D\"covers\">\r\n"
    "<img src=3D\"https://cdn.harbour-books.example/track/open.gif\" width=3D\"1\" height=3D\"1\">\r\n"
    "</body></html>\r\n"
    "\r\n"
    "--=_alt_5b1e--\r\n";

// The text before the first boundary is a preamble that MIME readers skip. The attachment carries
// two names, a plain one and an encoded filename* in which %20 is a space, so a test can tell
// which one was used. The date lies west of UTC: 16:45:10 -0500 is 21:45:10 UTC.
inline constexpr std::string_view kInvoice =
    "From: Billing <billing@utility.example>\r\n"
    "To: Me <me@example.net>\r\n"
    "Subject: Your invoice for February\r\n"
    "Date: Thu, 05 Mar 2026 16:45:10 -0500\r\n"
    "Message-ID: <inv-0226-99120@utility.example>\r\n"
    "MIME-Version: 1.0\r\n"
    "Content-Type: multipart/mixed; boundary=\"mixed-7c4a\"\r\n"
    "\r\n"
    "This is a multi-part message in MIME format.\r\n"
    "\r\n"
    "--mixed-7c4a\r\n"
    "Content-Type: text/plain; charset=us-ascii\r\n"
    "\r\n"
    "Please find your invoice attached. Amount due: 48.20.\r\n"
    "\r\n"
    "--mixed-7c4a\r\n"
    "Content-Type: application/pdf; name=\"invoice.pdf\"\r\n"
    "Content-Transfer-Encoding: base64\r\n"
    "Content-Disposition: attachment;\r\n"
    " filename*=UTF-8''Rechnung%20Februar%20%C3%BC.pdf\r\n"
    "\r\n"
    "JVBERi0xLjQKJcOkw7zDtsOfCjEgMCBvYmoKPDwvVHlwZS9DYXRhbG9nPj4KZW5kb2JqCnRyYWls\r\n"
    "ZXIKPDwvUm9vdCAxIDAgUj4+CiUlRU9GCg==\r\n"
    "--mixed-7c4a--\r\n";

// Saved by a program that writes bare line feeds.
inline constexpr std::string_view kBareLineFeeds =
    "From: Kim <kim@example.com>\n"
    "To: me@example.net\n"
    "Subject: photos from the trip\n"
    "Date: Fri, 06 Mar 2026 20:02:33 +0900\n"
    "Message-ID: <CAK8f1-trip@mail.example.com>\n"
    "Content-Type: text/plain; charset=UTF-8\n"
    "Content-Transfer-Encoding: 8bit\n"
    "\n"
    "Hier sind die Fotos vom Ausflug — schöne Grüße aus Kyōto!\n";

}  // namespace quillpost::ipc::testing
