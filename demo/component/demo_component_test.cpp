// The demo component, created straight from its DLL (no registration), called
// by name as the module calls it. Each test has a component of its own (a copy
// of the DLL, see fresh_demo_dll), so a key that one test locks or unplugs
// stays with that test. Its certificates and signatures are checked here with
// crypt32 and CNG apart from the component's own code; the openssl check
// (check_with_openssl.sh) checks them with another library altogether. Its
// self-registration is tried in a scratch registry (scratch_registry), beside
// the registration of a vendor's component of the same class.
#include <windows.h>

#include <bcrypt.h>
#include <gtest/gtest.h>
#include <wincrypt.h>
#include <wrl/client.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <list>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "bridge/clsid.h"
#include "bridge/invoke_by_name.h"
#include "bridge/unique_variant.h"
#include "common/main_class.h"
#include "common/testing/case_name.h"
#include "common/win32_handles.h"
#include "demo/component/cng_key.h"

namespace zelkapp {
namespace {

const wchar_t user[] = L"DEMO0001";
const wchar_t pin[] = L"123456";
const wchar_t wrong_pin[] = L"000000";
// "Zahlung 100 € an 山田" and the same with another name: non-ASCII, so a
// signature over anything but the UTF-8 bytes shows.
const wchar_t payment[] = L"Zahlung 100 \u20AC an \u5C71\u7530";
const wchar_t other_payment[] = L"Zahlung 100 \u20AC an \u7530\u4E2D";
const char payment_utf8[] = "Zahlung 100 \xE2\x82\xAC an \xE5\xB1\xB1\xE7\x94\xB0";

// A copy of the DLL under a name of its own is a module of its own, with a key,
// a PIN counter and a plug of its own. The copies are freed and deleted as the
// program ends, not after each test: the thread a simulated key starts may
// still be returning into the DLL when a test ends.
class dll_copies {
 public:
  ~dll_copies() {
    for (copy& c : copies_) {
      c.module.reset();
      DeleteFileW(c.path.c_str());
    }
  }
  HMODULE make() {
    wchar_t exe[MAX_PATH], temp[MAX_PATH];
    const DWORD n = GetModuleFileNameW(nullptr, exe, MAX_PATH);
    if (n == 0 || n == MAX_PATH || GetTempPathW(MAX_PATH, temp) == 0) return nullptr;
    std::wstring source(exe);
    source.resize(source.find_last_of(L"\\/") + 1);
    source += L"zelk_demo_component.dll";
    const std::wstring path = std::wstring(temp) + L"zelk_demo_component_" +
                              std::to_wstring(GetCurrentProcessId()) + L"_" +
                              std::to_wstring(copies_.size()) + L".dll";
    if (!CopyFileW(source.c_str(), path.c_str(), FALSE)) return nullptr;
    copies_.push_back({path, unique_hmodule(LoadLibraryW(path.c_str()))});
    return copies_.back().module.get();
  }

 private:
  struct copy {
    std::wstring path;
    unique_hmodule module;
  };
  std::list<copy> copies_;
};

HMODULE fresh_demo_dll() {
  static dll_copies copies;
  return copies.make();
}

Microsoft::WRL::ComPtr<IDispatch> create_component(HMODULE dll) {
  Microsoft::WRL::ComPtr<IDispatch> object;
  if (dll == nullptr) return object;
  using get_class = HRESULT(__stdcall*)(REFCLSID, REFIID, void**);
  auto get = reinterpret_cast<get_class>(
      reinterpret_cast<void*>(GetProcAddress(dll, "DllGetClassObject")));
  if (get == nullptr) return object;
  const CLSID main_class = parse_clsid(main_class_id);
  Microsoft::WRL::ComPtr<IClassFactory> factory;
  if (get(main_class, IID_IClassFactory, reinterpret_cast<void**>(factory.GetAddressOf())) ==
      S_OK) {
    factory->CreateInstance(nullptr, IID_IDispatch,
                            reinterpret_cast<void**>(object.GetAddressOf()));
  }
  return object;
}

// One argument as the module passes it: a text (BSTR) or a number (SHORT, as
// COM.idl declares the key simulation's).
struct arg {
  arg(const wchar_t* t) : text(t) {}
  arg(std::wstring t) : text(std::move(t)) {}
  arg(int n) : is_number(true), number(static_cast<SHORT>(n)) {}
  std::wstring text;
  bool is_number = false;
  SHORT number = 0;
};

std::vector<BYTE> from_base64(const std::wstring& text) {
  DWORD n = 0;
  if (!CryptStringToBinaryW(text.c_str(), static_cast<DWORD>(text.size()), CRYPT_STRING_BASE64,
                            nullptr, &n, nullptr, nullptr)) {
    return {};
  }
  std::vector<BYTE> bytes(n);
  if (!CryptStringToBinaryW(text.c_str(), static_cast<DWORD>(text.size()), CRYPT_STRING_BASE64,
                            bytes.data(), &n, nullptr, nullptr)) {
    return {};
  }
  bytes.resize(n);
  return bytes;
}

std::wstring to_base64(const std::vector<BYTE>& bytes) {
  DWORD n = 0;
  const DWORD flags = CRYPT_STRING_BASE64 | CRYPT_STRING_NOCRLF;
  if (bytes.empty() ||
      !CryptBinaryToStringW(bytes.data(), static_cast<DWORD>(bytes.size()), flags, nullptr, &n)) {
    return L"";
  }
  std::wstring text(n, L'\0');
  if (!CryptBinaryToStringW(bytes.data(), static_cast<DWORD>(bytes.size()), flags, &text[0], &n)) {
    return L"";
  }
  text.resize(n);
  return text;
}

// What a step answers, as the page would tell the answers apart: a failing
// call as "(failed)" (the module turns it into an empty "retVal", as it does
// an empty text), a boolean as "true" or "false", a text as itself, a number
// in decimal.
std::wstring shown(HRESULT hr, const VARIANT& v) {
  if (FAILED(hr)) return L"(failed)";
  switch (v.vt) {
    case VT_BOOL:
      return v.boolVal ? L"true" : L"false";
    case VT_BSTR:
      return std::wstring(v.bstrVal ? v.bstrVal : L"", v.bstrVal ? SysStringLen(v.bstrVal) : 0);
    case VT_I4:
      return std::to_wstring(v.lVal);
    default:
      return L"(type " + std::to_wstring(v.vt) + L")";
  }
}

// What the test expects of an answer that is not fixed in advance.
const wchar_t a_signature[] = L"(a signature: base64 of 64 bytes)";
const wchar_t a_certificate[] = L"(a certificate: base64 of an X.509 certificate)";

bool is_certificate(const std::wstring& base64);

bool matches(const std::wstring& answer, const std::wstring& expected) {
  if (expected == a_signature) return from_base64(answer).size() == 64 && answer.size() == 88;
  if (expected == a_certificate) return is_certificate(answer);
  return answer == expected;
}

class demo_component : public ::testing::Test {
 protected:
  void SetUp() override {
    object_ = create_component(fresh_demo_dll());
    ASSERT_NE(object_, nullptr);
  }

  // Arguments in the page's order.
  HRESULT call(const char16_t* name, const std::vector<arg>& args, unique_variant& result) {
    variant_array block(args.size());
    for (size_t i = 0; i < args.size(); ++i) {
      VARIANT& v = block[args.size() - 1 - i];
      if (args[i].is_number) {
        v.vt = VT_I2;
        v.iVal = args[i].number;
      } else {
        v.vt = VT_BSTR;
        v.bstrVal = SysAllocStringLen(args[i].text.data(), static_cast<UINT>(args[i].text.size()));
      }
    }
    return invoke_by_name(object_.Get(), name, block.data(), static_cast<UINT>(args.size()),
                          result.get());
  }
  std::wstring answer(const char16_t* name, const std::vector<arg>& args) {
    unique_variant result;
    const HRESULT hr = call(name, args, result);
    return shown(hr, *result);
  }

  std::wstring signature_of(const wchar_t* text) {
    EXPECT_EQ(answer(u"SOF_Login", {user, pin}), L"true");
    return answer(u"SOF_SignData", {user, text});
  }

  Microsoft::WRL::ComPtr<IDispatch> object_;
};

TEST_F(demo_component, signs_only_after_a_login_with_the_demo_pin) {
  unique_variant r1, r2, r3, r4;
  EXPECT_NE(call(u"SOF_SignData", {user, L"hello"}, r1), S_OK);
  ASSERT_EQ(call(u"SOF_Login", {user, wrong_pin}, r2), S_OK);
  EXPECT_EQ((*r2).boolVal, VARIANT_FALSE);
  ASSERT_EQ(call(u"SOF_Login", {user, pin}, r3), S_OK);
  EXPECT_EQ((*r3).boolVal, VARIANT_TRUE);
  ASSERT_EQ(call(u"SOF_SignData", {user, L"hello"}, r4), S_OK);
  ASSERT_EQ((*r4).vt, VT_BSTR);
  const std::wstring signature((*r4).bstrVal);
  EXPECT_TRUE(matches(signature, a_signature)) << signature;
  unique_variant cert, valid, invalid;
  ASSERT_EQ(call(u"SOF_ExportUserCert", {user}, cert), S_OK);
  ASSERT_EQ(call(u"SOF_VerifySignedData", {(*cert).bstrVal, L"hello", signature}, valid), S_OK);
  EXPECT_EQ((*valid).vt, VT_BOOL);
  EXPECT_EQ((*valid).boolVal, VARIANT_TRUE);
  ASSERT_EQ(call(u"SOF_VerifySignedData", {(*cert).bstrVal, L"hellO", signature}, invalid), S_OK);
  EXPECT_EQ((*invalid).boolVal, VARIANT_FALSE);
}

// The component's holders of CNG handles, and one of a parsed certificate.
using demo::unique_bcrypt_algorithm;
using demo::unique_bcrypt_hash;
using demo::unique_bcrypt_key;
void free_certificate(PCCERT_CONTEXT c) { CertFreeCertificateContext(c); }
using test_certificate = unique_handle<closed_by<PCCERT_CONTEXT, free_certificate>>;

test_certificate parse_certificate(const std::wstring& base64) {
  const std::vector<BYTE> der = from_base64(base64);
  if (der.empty()) return test_certificate();
  return test_certificate(
      CertCreateCertificateContext(X509_ASN_ENCODING, der.data(), static_cast<DWORD>(der.size())));
}

bool is_certificate(const std::wstring& base64) {
  return static_cast<bool>(parse_certificate(base64));
}

// Checks a raw r||s signature over bytes with the public key of a certificate,
// through crypt32's own key import rather than the component's.
bool signed_by(const CERT_CONTEXT& certificate, const std::string& bytes,
               const std::vector<BYTE>& signature) {
  unique_bcrypt_key key;
  if (!CryptImportPublicKeyInfoEx2(X509_ASN_ENCODING, &certificate.pCertInfo->SubjectPublicKeyInfo,
                                   0, nullptr, key.put())) {
    return false;
  }
  unique_bcrypt_algorithm sha256;
  if (BCryptOpenAlgorithmProvider(sha256.put(), BCRYPT_SHA256_ALGORITHM, nullptr, 0) != 0) {
    return false;
  }
  unique_bcrypt_hash hash;
  UCHAR digest[32];
  std::vector<UCHAR> input(bytes.begin(), bytes.end());
  if (BCryptCreateHash(sha256.get(), hash.put(), nullptr, 0, nullptr, 0, 0) != 0 ||
      BCryptHashData(hash.get(), input.data(), static_cast<ULONG>(input.size()), 0) != 0 ||
      BCryptFinishHash(hash.get(), digest, sizeof digest, 0) != 0) {
    return false;
  }
  std::vector<UCHAR> sig(signature.begin(), signature.end());
  return BCryptVerifySignature(key.get(), nullptr, digest, sizeof digest, sig.data(),
                               static_cast<ULONG>(sig.size()), 0) == 0;
}

// The raw r||s, halves of 32 bytes, of a DER ECDSA signature; empty when it
// does not read so.
std::vector<BYTE> raw_from_der(const std::vector<BYTE>& der) {
  std::size_t at = 0;
  const auto length = [&](std::size_t& n) {
    if (at >= der.size()) return false;
    n = der[at++];
    if (n < 0x80) return true;
    if (n != 0x81 || at >= der.size()) return false;
    n = der[at++];
    return true;
  };
  std::size_t n = 0;
  if (der.empty() || der[at++] != 0x30 || !length(n) || at + n != der.size()) return {};
  std::vector<BYTE> raw;
  for (int half = 0; half < 2; ++half) {
    if (at >= der.size() || der[at++] != 0x02 || !length(n) || n == 0 || at + n > der.size()) {
      return {};
    }
    std::size_t skip = 0;
    while (n - skip > 32 && der[at + skip] == 0) ++skip;
    if (n - skip > 32) return {};
    raw.insert(raw.end(), 32 - (n - skip), 0);
    raw.insert(raw.end(), der.begin() + static_cast<std::ptrdiff_t>(at + skip),
               der.begin() + static_cast<std::ptrdiff_t>(at + n));
    at += n;
  }
  return at == der.size() ? raw : std::vector<BYTE>();
}

// The part of a certificate that its signature covers, and that signature as
// raw r||s; both empty when the certificate does not read so.
struct signed_part {
  std::string to_be_signed;
  std::vector<BYTE> signature;
};

signed_part signed_part_of(const std::wstring& base64) {
  const std::vector<BYTE> der = from_base64(base64);
  CERT_SIGNED_CONTENT_INFO* content = nullptr;
  DWORD size = 0;
  if (der.empty() ||
      !CryptDecodeObjectEx(X509_ASN_ENCODING, X509_CERT, der.data(), static_cast<DWORD>(der.size()),
                           CRYPT_DECODE_ALLOC_FLAG, nullptr, &content, &size)) {
    return {};
  }
  const unique_local_memory<CERT_SIGNED_CONTENT_INFO> held(content);
  signed_part part;
  part.to_be_signed.assign(reinterpret_cast<const char*>(content->ToBeSigned.pbData),
                           content->ToBeSigned.cbData);
  // CryptoAPI keeps a signature's bytes in reverse order.
  std::vector<BYTE> signature(content->Signature.pbData,
                              content->Signature.pbData + content->Signature.cbData);
  std::reverse(signature.begin(), signature.end());
  part.signature = raw_from_der(signature);
  return part;
}

std::wstring name_text(const CERT_NAME_BLOB& name) {
  wchar_t text[256];
  const DWORD n = CertNameToStrW(X509_ASN_ENCODING, const_cast<CERT_NAME_BLOB*>(&name),
                                 CERT_X500_NAME_STR, text, 256);
  return n > 0 ? std::wstring(text) : std::wstring();
}

ULONGLONG ticks(const FILETIME& t) {
  return (static_cast<ULONGLONG>(t.dwHighDateTime) << 32) | t.dwLowDateTime;
}

TEST_F(demo_component, exports_a_self_signed_p256_certificate_of_the_demo_user) {
  const std::wstring text = answer(u"SOF_ExportUserCert", {user});
  const test_certificate certificate = parse_certificate(text);
  ASSERT_TRUE(certificate) << "no X.509 certificate: " << text.size() << " characters";
  const CERT_INFO& info = *certificate.get()->pCertInfo;
  EXPECT_EQ(info.dwVersion, static_cast<DWORD>(CERT_V3));
  EXPECT_EQ(name_text(info.Subject), L"CN=DEMO0001");
  EXPECT_EQ(name_text(info.Issuer), L"CN=DEMO0001");
  EXPECT_STREQ(info.SignatureAlgorithm.pszObjId, szOID_ECDSA_SHA256);
  EXPECT_STREQ(info.SubjectPublicKeyInfo.Algorithm.pszObjId, szOID_ECC_PUBLIC_KEY);
  const BYTE p256[] = {0x06, 0x08, 0x2A, 0x86, 0x48, 0xCE, 0x3D, 0x03, 0x01, 0x07};
  EXPECT_EQ(std::vector<BYTE>(info.SubjectPublicKeyInfo.Algorithm.Parameters.pbData,
                              info.SubjectPublicKeyInfo.Algorithm.Parameters.pbData +
                                  info.SubjectPublicKeyInfo.Algorithm.Parameters.cbData),
            std::vector<BYTE>(p256, p256 + sizeof p256));
  ASSERT_EQ(info.SubjectPublicKeyInfo.PublicKey.cbData, 65u) << "an uncompressed P-256 point";
  EXPECT_EQ(info.SubjectPublicKeyInfo.PublicKey.pbData[0], 0x04);
  EXPECT_GT(info.SerialNumber.cbData, 7u) << "a random serial number";

  FILETIME now_time;
  GetSystemTimeAsFileTime(&now_time);
  const ULONGLONG now = ticks(now_time), day = 864000000000ull;
  EXPECT_LT(ticks(info.NotBefore), now);
  EXPECT_GT(ticks(info.NotAfter), now + 9 * 365 * day) << "valid for years";

  // Checked with CNG over the signed part rather than with crypt32's own
  // check, which under Wine refuses a signature whose r or s is shorter than
  // 32 bytes (about one certificate in seventy), though openssl takes them.
  const signed_part part = signed_part_of(text);
  ASSERT_FALSE(part.signature.empty()) << "no readable ECDSA signature";
  EXPECT_TRUE(signed_by(*certificate.get(), part.to_be_signed, part.signature))
      << "signed by its own key";
  EXPECT_EQ(answer(u"SOF_ExportUserCert", {user}), text) << "one key and one certificate";
}

TEST_F(demo_component, a_signature_is_the_raw_ecdsa_sha256_of_the_utf8_text_by_the_certified_key) {
  const std::wstring signature = signature_of(payment);
  ASSERT_TRUE(matches(signature, a_signature)) << signature;
  const test_certificate certificate = parse_certificate(answer(u"SOF_ExportUserCert", {user}));
  ASSERT_TRUE(certificate);
  EXPECT_TRUE(signed_by(*certificate.get(), payment_utf8, from_base64(signature)));
  EXPECT_FALSE(signed_by(*certificate.get(), "Zahlung 100", from_base64(signature)))
      << "the check tells texts apart";
  EXPECT_NE(answer(u"SOF_SignData", {user, payment}), signature)
      << "ECDSA draws a fresh nonce for every signature";
}

TEST_F(demo_component, signs_the_empty_text_and_a_long_one) {
  const std::wstring long_text(100000, L'\u00E9');
  for (const std::wstring& text : {std::wstring(), long_text}) {
    const std::wstring signature = signature_of(text.c_str());
    ASSERT_TRUE(matches(signature, a_signature)) << text.size() << " characters: " << signature;
    const std::wstring certificate = answer(u"SOF_ExportUserCert", {user});
    EXPECT_EQ(answer(u"SOF_VerifySignedData", {certificate, text, signature}), L"true")
        << text.size() << " characters";
    EXPECT_EQ(answer(u"SOF_VerifySignedData", {certificate, text + L"x", signature}), L"false")
        << text.size() << " characters";
  }
}

// What SOF_VerifySignedData gets: the exported certificate and a signature of
// the payment, each perhaps spoiled, and the text the signature claims.
struct verify_inputs {
  std::wstring certificate;
  std::wstring signature;
  std::wstring other_certificate;  // of another component's key
};

std::vector<BYTE> with_flipped_bit(std::vector<BYTE> bytes, size_t at) {
  if (at < bytes.size()) bytes[at] ^= 0x01;
  return bytes;
}
// The place of a byte sequence in bytes, or the size when it is absent.
size_t find_bytes(const std::vector<BYTE>& bytes, const std::vector<BYTE>& part) {
  for (size_t i = 0; i + part.size() <= bytes.size(); ++i) {
    if (std::equal(part.begin(), part.end(), bytes.begin() + i)) return i;
  }
  return bytes.size();
}

struct verify_case {
  const char* name;
  std::wstring (*certificate)(const verify_inputs&);
  std::wstring (*signature)(const verify_inputs&);
  const wchar_t* text;
  const wchar_t* page_sees;
};

void PrintTo(const verify_case& c, std::ostream* os) { *os << c.name; }

std::wstring own_certificate(const verify_inputs& in) { return in.certificate; }
std::wstring own_signature(const verify_inputs& in) { return in.signature; }

const verify_case verify_cases[] = {
    {"the signed text with its own certificate", own_certificate, own_signature, payment, L"true"},
    {"another text", own_certificate, own_signature, other_payment, L"false"},
    {"a certificate of another key", [](const verify_inputs& in) { return in.other_certificate; },
     own_signature, payment, L"false"},
    {"a flipped bit in r", own_certificate,
     [](const verify_inputs& in) {
       return to_base64(with_flipped_bit(from_base64(in.signature), 5));
     },
     payment, L"false"},
    {"a flipped bit in s", own_certificate,
     [](const verify_inputs& in) {
       return to_base64(with_flipped_bit(from_base64(in.signature), 63));
     },
     payment, L"false"},
    {"a signature one byte short", own_certificate,
     [](const verify_inputs& in) {
       std::vector<BYTE> b = from_base64(in.signature);
       b.pop_back();
       return to_base64(b);
     },
     payment, L"false"},
    {"a signature one byte long", own_certificate,
     [](const verify_inputs& in) {
       std::vector<BYTE> b = from_base64(in.signature);
       b.push_back(0);
       return to_base64(b);
     },
     payment, L"false"},
    {"a signature that is no base64", own_certificate,
     [](const verify_inputs&) { return std::wstring(L"not*base64!"); }, payment, L"false"},
    {"an empty signature", own_certificate, [](const verify_inputs&) { return std::wstring(); },
     payment, L"false"},
    {"an empty certificate", [](const verify_inputs&) { return std::wstring(); }, own_signature,
     payment, L"false"},
    {"a certificate that is no base64",
     [](const verify_inputs&) { return std::wstring(L"MIIB#certificate"); }, own_signature, payment,
     L"false"},
    {"the first half of the certificate",
     [](const verify_inputs& in) {
       std::vector<BYTE> b = from_base64(in.certificate);
       b.resize(b.size() / 2);
       return to_base64(b);
     },
     own_signature, payment, L"false"},
    {"the signature given as the certificate", own_signature, own_signature, payment, L"false"},
    {"a certificate whose point is off the curve",
     [](const verify_inputs& in) {
       std::vector<BYTE> b = from_base64(in.certificate);
       return to_base64(with_flipped_bit(b, find_bytes(b, {0x03, 0x42, 0x00, 0x04}) + 10));
     },
     own_signature, payment, L"false"},
    {"a certificate naming another curve",
     [](const verify_inputs& in) {
       std::vector<BYTE> b = from_base64(in.certificate);
       const std::vector<BYTE> p256 = {0x06, 0x08, 0x2A, 0x86, 0x48, 0xCE, 0x3D, 0x03, 0x01, 0x07};
       return to_base64(with_flipped_bit(b, find_bytes(b, p256) + p256.size() - 1));
     },
     own_signature, payment, L"false"},
};

// The certificate of a component of its own, made once.
const std::wstring& other_certificate() {
  static const std::wstring text = [] {
    Microsoft::WRL::ComPtr<IDispatch> other = create_component(fresh_demo_dll());
    unique_variant result;
    variant_array block(1);
    block[0].vt = VT_BSTR;
    block[0].bstrVal = SysAllocString(user);
    const HRESULT hr =
        other ? invoke_by_name(other.Get(), u"SOF_ExportUserCert", block.data(), 1, result.get())
              : E_FAIL;
    return shown(hr, *result);
  }();
  return text;
}

class verifying : public demo_component, public ::testing::WithParamInterface<verify_case> {};

TEST_P(verifying, tells_the_signed_text_with_its_certificate_from_anything_else) {
  const verify_case& c = GetParam();
  verify_inputs in;
  in.signature = signature_of(payment);
  in.certificate = answer(u"SOF_ExportUserCert", {user});
  in.other_certificate = other_certificate();
  ASSERT_TRUE(matches(in.signature, a_signature)) << in.signature;
  ASSERT_TRUE(matches(in.other_certificate, a_certificate));
  ASSERT_NE(in.other_certificate, in.certificate);
  EXPECT_EQ(answer(u"SOF_VerifySignedData", {c.certificate(in), c.text, c.signature(in)}),
            c.page_sees);
}

INSTANTIATE_TEST_SUITE_P(demo_component, verifying, ::testing::ValuesIn(verify_cases),
                         testing::case_name<verify_case>);

// A script of calls, each with what it must answer.
struct step {
  const char16_t* method;
  std::vector<arg> args;
  const wchar_t* page_sees;
};
struct script_case {
  const char* name;
  std::vector<step> steps;
};

void PrintTo(const script_case& c, std::ostream* os) { *os << c.name; }

const step login_ok = {u"SOF_Login", {user, pin}, L"true"};
const step login_wrong = {u"SOF_Login", {user, wrong_pin}, L"false"};
const step plug = {u"Demo_SimulateKey", {1}, L"false"};  // no listener: nobody told
const step unplug = {u"Demo_SimulateKey", {2}, L"false"};
step tries_left(const wchar_t* n) { return {u"SOF_GetPinRetryCount", {user}, n}; }
const step sign_fails = {u"SOF_SignData", {user, payment}, L"(failed)"};
const step sign_ok = {u"SOF_SignData", {user, payment}, a_signature};
const std::vector<step> six_wrong_pins = {login_wrong, login_wrong, login_wrong,
                                          login_wrong, login_wrong, login_wrong};

std::vector<step> then(std::vector<step> first, const std::vector<step>& more) {
  first.insert(first.end(), more.begin(), more.end());
  return first;
}

class scripted : public demo_component, public ::testing::WithParamInterface<script_case> {};

TEST_P(scripted, answers_each_call_as_the_key_stands) {
  const std::vector<step>& steps = GetParam().steps;
  for (size_t i = 0; i < steps.size(); ++i) {
    const std::wstring got = answer(steps[i].method, steps[i].args);
    const std::u16string method(steps[i].method);
    EXPECT_TRUE(matches(got, steps[i].page_sees))
        << "step " << i << ", " << std::string(method.begin(), method.end()) << ", answered \""
        << got << "\", not \"" << std::wstring(steps[i].page_sees) << "\"";
  }
}

// The failures of calls that need the key, each as the method declares it
// (a failing call, false, an empty text or -1), and what the key then is.
const script_case failures[] = {
    {"a signature without a login", {sign_fails}},
    {"a signature after a logout", {login_ok, {u"SOF_Logout", {user}, L"true"}, sign_fails}},
    {"a signature for another user",
     {login_ok, {u"SOF_SignData", {L"DEMO0002", payment}, L"(failed)"}}},
    {"a signature after a wrong PIN", {login_ok, login_wrong, sign_fails}},
    {"a login with the right PIN on a locked key",
     then(six_wrong_pins, {tries_left(L"0"), {u"SOF_Login", {user, pin}, L"false"}, sign_fails})},
    {"a signature with the key unplugged", {login_ok, unplug, sign_fails}},
    {"a signature after the key came back",
     {login_ok, unplug, plug, sign_fails, login_ok, sign_ok}},
    {"a login with the key unplugged", {unplug, {u"SOF_Login", {user, pin}, L"false"}}},
    {"the certificate with the key unplugged", {unplug, {u"SOF_ExportUserCert", {user}, L""}}},
    {"the retry count with the key unplugged", {unplug, tries_left(L"-1")}},
    {"a login of another user", {{u"SOF_Login", {L"DEMO0002", pin}, L"false"}, tries_left(L"6")}},
    {"the certificate of another user", {{u"SOF_ExportUserCert", {L"DEMO0002"}, L""}}},
    {"the retry count of another user", {{u"SOF_GetPinRetryCount", {L"DEMO0002"}, L"-1"}}},
};

INSTANTIATE_TEST_SUITE_P(failures, scripted, ::testing::ValuesIn(failures),
                         testing::case_name<script_case>);

// The PIN's retry counter: six tries, a right PIN restores them, the last
// wrong one locks the key for the life of the process.
const script_case pin_counter[] = {
    {"a wrong PIN takes a try and the right one gives them back",
     {tries_left(L"6"), login_wrong, tries_left(L"5"), login_wrong, tries_left(L"4"), login_ok,
      tries_left(L"6"), sign_ok}},
    {"five wrong PINs leave the last try",
     then({login_wrong, login_wrong, login_wrong, login_wrong, login_wrong},
          {tries_left(L"1"), login_ok, tries_left(L"6")})},
    {"the sixth wrong PIN locks the key for good",
     then(six_wrong_pins, {tries_left(L"0"),
                           login_wrong,
                           tries_left(L"0"),
                           unplug,
                           plug,
                           {u"SOF_Login", {user, pin}, L"false"},
                           tries_left(L"0")})},
    {"a locked key still shows its certificate",
     then(six_wrong_pins, {{u"SOF_ExportUserCert", {user}, a_certificate}})},
    {"an unplugged key counts no tries",
     {unplug, {u"SOF_Login", {user, wrong_pin}, L"false"}, plug, tries_left(L"6")}},
};

INSTANTIATE_TEST_SUITE_P(pin_counter, scripted, ::testing::ValuesIn(pin_counter),
                         testing::case_name<script_case>);

// Plugging and unplugging the key; other changes are reported and change nothing.
const script_case key_plug[] = {
    {"a key plugged twice stays plugged", {plug, plug, login_ok, sign_ok}},
    {"a key unplugged twice comes back at one plug",
     {unplug, unplug, plug, login_ok, sign_ok, {u"SOF_ExportUserCert", {user}, a_certificate}}},
    {"an unknown change leaves the key as it is",
     {login_ok,
      {u"Demo_SimulateKey", {3}, L"false"},
      sign_ok,
      unplug,
      {u"Demo_SimulateKey", {3}, L"false"},
      sign_fails,
      tries_left(L"-1")}},
};

INSTANTIATE_TEST_SUITE_P(key_plug, scripted, ::testing::ValuesIn(key_plug),
                         testing::case_name<script_case>);

// Checking a signature needs the certificate, not the key.
TEST_F(demo_component, checks_signatures_with_the_key_unplugged_or_locked) {
  const std::wstring signature = signature_of(payment);
  const std::wstring certificate = answer(u"SOF_ExportUserCert", {user});
  ASSERT_EQ(answer(u"Demo_SimulateKey", {2}), L"false");
  EXPECT_EQ(answer(u"SOF_VerifySignedData", {certificate, payment, signature}), L"true");
  ASSERT_EQ(answer(u"Demo_SimulateKey", {1}), L"false");
  for (int i = 0; i < 6; ++i) ASSERT_EQ(answer(u"SOF_Login", {user, wrong_pin}), L"false");
  ASSERT_EQ(answer(u"SOF_GetPinRetryCount", {user}), L"0");
  EXPECT_EQ(answer(u"SOF_VerifySignedData", {certificate, payment, signature}), L"true");
  EXPECT_EQ(answer(u"SOF_VerifySignedData", {certificate, other_payment, signature}), L"false");
}

std::atomic<int> last_key_event{0};
std::atomic<DWORD> key_thread{0};
void __cdecl record_key_event(int, int type) {
  key_thread = GetCurrentThreadId();
  last_key_event = type;
}

TEST_F(demo_component, simulated_keys_are_reported_from_a_thread_of_its_own) {
  unique_variant ignored, fired;
  variant_array callback(1);
  callback[0].vt = VT_I4;
  callback[0].lVal = static_cast<LONG>(reinterpret_cast<INT_PTR>(&record_key_event));
  ASSERT_EQ(invoke_by_name(object_.Get(), u"SOF_ListenUKey", callback.data(), 1, ignored.get()),
            S_OK);
  variant_array type(1);
  type[0].vt = VT_I2;
  type[0].iVal = 2;
  ASSERT_EQ(invoke_by_name(object_.Get(), u"Demo_SimulateKey", type.data(), 1, fired.get()), S_OK);
  EXPECT_EQ((*fired).boolVal, VARIANT_TRUE);
  for (int i = 0; i < 500 && last_key_event.load() == 0; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_EQ(last_key_event.load(), 2);
  EXPECT_NE(key_thread.load(), GetCurrentThreadId());
}

// The registration, in a registry of the test's own: the process's
// HKEY_CURRENT_USER and HKEY_LOCAL_MACHINE lead to scratch keys while it
// lives (RegOverridePredefKey), so the prefix's registration of the main
// class, which the other test programs create objects from, is not touched.
class scratch_registry {
 public:
  scratch_registry()
      : base_(L"Software\\zelkapp-tests\\registration-" + std::to_wstring(GetCurrentProcessId())) {
    const wchar_t* names[] = {L"\\user", L"\\machine"};
    for (int i = 0; i < 2; ++i) {
      RegCreateKeyExW(HKEY_CURRENT_USER, (base_ + names[i]).c_str(), 0, nullptr, 0, KEY_ALL_ACCESS,
                      nullptr, keys_[i].put(), nullptr);
    }
    ok_ = keys_[0] && keys_[1] &&
          RegOverridePredefKey(HKEY_CURRENT_USER, keys_[0].get()) == ERROR_SUCCESS &&
          RegOverridePredefKey(HKEY_LOCAL_MACHINE, keys_[1].get()) == ERROR_SUCCESS;
  }
  ~scratch_registry() {
    RegOverridePredefKey(HKEY_LOCAL_MACHINE, nullptr);
    RegOverridePredefKey(HKEY_CURRENT_USER, nullptr);
    keys_[0].reset();
    keys_[1].reset();
    RegDeleteTreeW(HKEY_CURRENT_USER, base_.c_str());
  }
  scratch_registry(const scratch_registry&) = delete;
  scratch_registry& operator=(const scratch_registry&) = delete;
  bool ok() const { return ok_; }

 private:
  std::wstring base_;
  unique_hkey keys_[2];
  bool ok_ = false;
};

const std::wstring class_key = std::wstring(L"Software\\Classes\\CLSID\\") + main_class_braced;
const std::wstring server_key = class_key + L"\\InprocServer32";
const wchar_t vendor_dll[] = L"C:\\vendor\\vendor.dll";

std::wstring module_path(HMODULE module) {
  wchar_t path[MAX_PATH];
  const DWORD n = GetModuleFileNameW(module, path, MAX_PATH);
  return n == 0 || n == MAX_PATH ? std::wstring() : std::wstring(path, n);
}

// The main class's InprocServer32 under root as it is written, unexpanded;
// "(no class)" when the class is not registered there at all.
std::wstring registered_server(HKEY root) {
  unique_hkey k;
  if (RegOpenKeyExW(root, class_key.c_str(), 0, KEY_READ, k.put()) != ERROR_SUCCESS) {
    return L"(no class)";
  }
  wchar_t server[MAX_PATH];
  DWORD size = sizeof(server);
  if (RegGetValueW(root, server_key.c_str(), nullptr,
                   RRF_RT_REG_SZ | RRF_RT_REG_EXPAND_SZ | RRF_NOEXPAND, nullptr, server,
                   &size) != ERROR_SUCCESS) {
    return L"(no server)";
  }
  return server;
}

// What a root holds before the demo component unregisters.
enum class before {
  nothing,
  the_demo,                 // its own path, as DllRegisterServer writes it
  the_demo_in_capitals,     // the same path in other case
  the_demo_by_variable,     // REG_EXPAND_SZ: %ZELKAPP_DEMO_FOLDER%\its file name
  the_vendor,               // another DLL
  a_class_without_its_dll,  // the class key with a LocalServer32 only
};

void register_as(HKEY root, before what, const std::wstring& demo) {
  if (what == before::nothing) return;
  const std::wstring folder = demo.substr(0, demo.find_last_of(L'\\'));
  std::wstring key = server_key, value = demo;
  DWORD type = REG_SZ;
  switch (what) {
    case before::the_demo_in_capitals:
      CharUpperBuffW(&value[0], static_cast<DWORD>(value.size()));
      break;
    case before::the_demo_by_variable:
      SetEnvironmentVariableW(L"ZELKAPP_DEMO_FOLDER", folder.c_str());
      value = L"%ZELKAPP_DEMO_FOLDER%" + demo.substr(folder.size());
      type = REG_EXPAND_SZ;
      break;
    case before::the_vendor:
      value = vendor_dll;
      break;
    case before::a_class_without_its_dll:
      key = class_key + L"\\LocalServer32";
      value = L"C:\\vendor\\vendor.exe";
      break;
    default:
      break;
  }
  unique_hkey k;
  ASSERT_EQ(RegCreateKeyExW(root, key.c_str(), 0, nullptr, 0, KEY_WRITE, nullptr, k.put(), nullptr),
            ERROR_SUCCESS);
  ASSERT_EQ(RegSetValueExW(k.get(), nullptr, 0, type, reinterpret_cast<const BYTE*>(value.c_str()),
                           static_cast<DWORD>((value.size() + 1) * sizeof(wchar_t))),
            ERROR_SUCCESS);
}

using self_registration = HRESULT(__stdcall*)();
self_registration exported(HMODULE dll, const char* name) {
  return reinterpret_cast<self_registration>(reinterpret_cast<void*>(GetProcAddress(dll, name)));
}

struct unregister_case {
  const char* name;
  before user, machine;  // HKEY_CURRENT_USER's and HKEY_LOCAL_MACHINE's
  bool user_stays, machine_stays;
};

const unregister_case unregister_cases[] = {
    {"registered to the demo", before::the_demo, before::the_demo, false, false},
    {"registered to the demo in other case", before::the_demo_in_capitals,
     before::the_demo_in_capitals, false, false},
    {"registered to the demo through a variable", before::the_demo_by_variable,
     before::the_demo_by_variable, false, false},
    {"registered to another file", before::the_vendor, before::the_vendor, true, true},
    {"the demo for the user and another file for the machine", before::the_demo, before::the_vendor,
     false, true},
    {"another file for the user and the demo for the machine", before::the_vendor, before::the_demo,
     true, false},
    {"registered without an in-process server", before::a_class_without_its_dll,
     before::a_class_without_its_dll, true, true},
    {"not registered", before::nothing, before::nothing, false, false},
};

class unregistering : public ::testing::TestWithParam<unregister_case> {};

// A vendor's registration of the main class, under either root, survives the
// demo component's unregistration (an uninstallation, or an installation
// without the demo), which takes only its own.
TEST_P(unregistering, removes_the_main_class_only_where_it_names_the_demo_dll) {
  const unregister_case& c = GetParam();
  const HMODULE dll = fresh_demo_dll();
  ASSERT_NE(dll, nullptr);
  const std::wstring demo = module_path(dll);
  ASSERT_FALSE(demo.empty());
  scratch_registry registry;
  ASSERT_TRUE(registry.ok());
  register_as(HKEY_CURRENT_USER, c.user, demo);
  register_as(HKEY_LOCAL_MACHINE, c.machine, demo);
  const std::wstring user_before = registered_server(HKEY_CURRENT_USER);
  const std::wstring machine_before = registered_server(HKEY_LOCAL_MACHINE);

  EXPECT_EQ(exported(dll, "DllUnregisterServer")(), S_OK);

  EXPECT_EQ(registered_server(HKEY_CURRENT_USER), c.user_stays ? user_before : L"(no class)");
  EXPECT_EQ(registered_server(HKEY_LOCAL_MACHINE),
            c.machine_stays ? machine_before : L"(no class)");
}

INSTANTIATE_TEST_SUITE_P(demo_component, unregistering, ::testing::ValuesIn(unregister_cases),
                         testing::case_name<unregister_case>);

TEST(demo_registration, unregisters_what_it_registered_under_both_roots) {
  const HMODULE dll = fresh_demo_dll();
  ASSERT_NE(dll, nullptr);
  const std::wstring demo = module_path(dll);
  scratch_registry registry;
  ASSERT_TRUE(registry.ok());
  ASSERT_EQ(exported(dll, "DllRegisterServer")(), S_OK);
  EXPECT_EQ(registered_server(HKEY_CURRENT_USER), demo);
  EXPECT_EQ(registered_server(HKEY_LOCAL_MACHINE), demo);
  EXPECT_EQ(exported(dll, "DllUnregisterServer")(), S_OK);
  EXPECT_EQ(registered_server(HKEY_CURRENT_USER), L"(no class)");
  EXPECT_EQ(registered_server(HKEY_LOCAL_MACHINE), L"(no class)");
}

}  // namespace
}  // namespace zelkapp
