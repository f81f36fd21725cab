// Unprotecting hostile messages of about 1 MiB. Each shape fills one of a
// message's collections with the smallest element an attacker can encode
// there, repeated, around a real message of the library (signed by main.kdb's
// "signer", or enveloped for "dataenc"); for each, the CPU time of one
// unprotect and the heap it holds at its peak beyond what was held before
// the call, as a multiple of the message's size (the message itself is
// held before and not counted). Ends with a table of both beside the
// targets.
//
//   build/bench/hostile_bench [--benchmark_filter=REGEX]
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <map>
#include <stdexcept>
#include <string>
#include <unistd.h>
#include <vector>

#include "bench_support.h"
#include "cpu_reporter.h"
#include "heap_meter.h"
#include "support/hex.h"
#include "support/tlv.h"

using namespace trel_bench;
using trel_test::hex;

namespace {

using Bytes = std::vector<unsigned char>;
using trel_tlv::Node;

constexpr std::size_t kMessageBytes = 1u << 20;
constexpr double kCpuTarget = 0.25;   // seconds per unprotect
constexpr double kHeapTarget = 32.0;  // peak heap / message size

TrelSession& session() {
    static TrelSession s;
    return s;
}

Node node(const char* hexText) { return trel_tlv::parse(hex(hexText)); }

// A constructed node of `tag` around the encodings in `hexContents`: framed
// as a primitive (the header is the same), then read back as what it is.
Node constructed(unsigned char tag, const char* hexContents) {
    Bytes encoding = trel_tlv::primitive(0x04, hex(hexContents)).encode();
    encoding[0] = tag;
    return trel_tlv::parse(encoding);
}

// A real message of the library around 1 KiB of content.
Node realMessage(bool enveloped) {
    const Bytes content(1024, 0x5a);
    gss_buffer_desc out;
    const OM_uint32 major = enveloped ? session().protect(TREL_PROT_ENCRYPT, kSignNone, kEncryptAES128, content, out)
                                      : session().protect(TREL_PROT_SIGN, kSignSHA1, kEncryptNone, content, out);
    if (major != GSS_S_COMPLETE) throw std::runtime_error("protect failed");
    return trel_tlv::parse(takeBuffer(out));
}

// ContentInfo, [0], then the SignedData or EnvelopedData.
Node& layerOf(Node& message) { return trel_tlv::at(message, {1, 0}); }
Node& signerInfosOf(Node& message) { return layerOf(message).children.back(); }
Node& firstSignerOf(Node& message) { return signerInfosOf(message)[0]; }
Node& certificatesOf(Node& message) { return layerOf(message).child(0xa0); }

// Puts a SET's elements in DER order.
void sortSet(Node& set) {
    std::stable_sort(set.children.begin(), set.children.end(),
                     [](const Node& a, const Node& b) { return a.encode() < b.encode(); });
}

// Inserts `count` copies of `element` into `set` where DER order puts them
// (a SET OF is read in that order only).
void plant(Node& set, const Node& element, std::size_t count) {
    const Bytes encoding = element.encode();
    auto at = std::find_if(set.children.begin(), set.children.end(),
                           [&](const Node& existing) { return encoding < existing.encode(); });
    set.children.insert(at, count, element);
}

// How many elements of `elementBytes` bring `message` to about 1 MiB.
std::size_t countFor(const Node& message, std::size_t elementBytes) {
    const std::size_t base = message.encode().size();
    return base >= kMessageBytes ? 1 : (kMessageBytes - base) / elementBytes;
}

// A SignerInfo like the message's first, naming the signer by `issuer`.
void addSignerNamedBy(Node& message, Node issuer) {
    Node signer = firstSignerOf(message);
    trel_tlv::at(signer, {1, 0}) = std::move(issuer);
    plant(signerInfosOf(message), signer, 1);
}

// The smallest certificate that decodes: no names, no extensions, a key
// and signature of no bits; `extensions` (a [3]) is added when given.
Node minimalCertificate(const Node* extensions = nullptr) {
    Node tbs = constructed(0x30,
        "02 01 00 30 03 06 01 00 30 00"
        " 30 1e 17 0d 323530313031303030303030 5a 17 0d 333530313031303030303030 5a"
        " 30 00 30 08 30 03 06 01 00 03 01 00");
    if (extensions != nullptr) tbs.children.push_back(*extensions);
    return trel_tlv::constructed(0x30, {tbs, node("30 03 06 01 00"), node("03 01 00")});
}

struct Shape {
    std::string name;
    std::string element;  // what is repeated
    Bytes message;
    std::size_t count = 0;
};

// Builds a shape: `elementBytes` is the size of one repeated element, and
// `build` plants `count` of them in the message it is given.
template <class Build>
Shape makeShape(const char* name, const char* element, bool enveloped, std::size_t elementBytes, Build build) {
    Node message = realMessage(enveloped);
    Shape shape;
    shape.name = name;
    shape.element = element;
    shape.count = countFor(message, elementBytes);
    build(message, shape.count);
    shape.message = message.encode();
    return shape;
}

std::vector<Shape> makeShapes() {
    std::vector<Shape> shapes;
    const Node emptyRdn = node("31 00");
    const Node minimalAva = node("30 05 06 01 00 05 00");
    const Node minimalRdn = trel_tlv::constructed(0x31, {minimalAva});
    shapes.push_back(makeShape("empty RDNs in an issuer", "31 00", false, 2, [&](Node& m, std::size_t n) {
        addSignerNamedBy(m, trel_tlv::constructed(0x30, std::vector<Node>(n, emptyRdn)));
    }));
    shapes.push_back(makeShape("RDNs of one attribute in an issuer", "31 07 30 05 06 01 00 05 00", false, 9,
                               [&](Node& m, std::size_t n) {
                                   addSignerNamedBy(m, trel_tlv::constructed(0x30, std::vector<Node>(n, minimalRdn)));
                               }));
    shapes.push_back(makeShape("attributes in one RDN of an issuer", "30 05 06 01 00 05 00", false, 7,
                               [&](Node& m, std::size_t n) {
                                   Node rdn = trel_tlv::constructed(0x31, std::vector<Node>(n, minimalAva));
                                   addSignerNamedBy(m, trel_tlv::constructed(0x30, {rdn}));
                               }));
    shapes.push_back(makeShape("digestAlgorithms", "30 03 06 01 00", false, 5, [](Node& m, std::size_t n) {
        plant(layerOf(m).child(0x31), node("30 03 06 01 00"), n);
    }));
    shapes.push_back(makeShape("authenticated attributes", "30 05 06 01 00 31 00", false, 7,
                               [](Node& m, std::size_t n) {
                                   plant(firstSignerOf(m).child(0xa0), node("30 05 06 01 00 31 00"), n);
                               }));
    shapes.push_back(makeShape("values of the messageDigest attribute", "04 00", false, 2, [](Node& m, std::size_t n) {
        Node& attributes = firstSignerOf(m).child(0xa0);
        const Bytes messageDigest = hex("2a 86 48 86 f7 0d 01 09 04");
        for (Node& attribute : attributes.children)
            if (attribute[0].value == messageDigest) plant(attribute[1], node("04 00"), n);
        sortSet(attributes);
    }));
    const Node certificate = minimalCertificate();
    const std::size_t certificateBytes = certificate.encode().size();
    shapes.push_back(makeShape("certificates", "a certificate of no names, key or extensions", false,
                               certificateBytes,
                               [&](Node& m, std::size_t n) { plant(certificatesOf(m), certificate, n); }));
    shapes.push_back(makeShape("extensions of a certificate", "30 05 06 01 00 04 00", false, 7,
                               [](Node& m, std::size_t n) {
                                   const Node list =
                                       trel_tlv::constructed(0x30, std::vector<Node>(n, node("30 05 06 01 00 04 00")));
                                   const Node extensions = trel_tlv::constructed(0xa3, {list});
                                   plant(certificatesOf(m), minimalCertificate(&extensions), 1);
                               }));
    const Node minimalSigner = node("30 16 02 01 01 30 05 30 00 02 01 00 30 03 06 01 00 30 03 06 01 00 04 00");
    shapes.push_back(makeShape("SignerInfos", "30 16 02 01 01 30 05 30 00 02 01 00 30 03 06 01 00 30 03 06 01 00 04 00",
                               false, minimalSigner.encode().size(),
                               [&](Node& m, std::size_t n) { plant(signerInfosOf(m), minimalSigner, n); }));
    {
        // A SignerInfo as small as it can be that still names the carried
        // certificate: its issuer and serial number, nothing else of value.
        Node message = realMessage(false);
        Node naming = trel_tlv::constructed(0x30, {node("02 01 01"), firstSignerOf(message)[1], node("30 03 06 01 00"),
                                                   node("30 03 06 01 00"), node("04 00")});
        const std::size_t bytes = naming.encode().size();
        shapes.push_back(makeShape("SignerInfos naming the carried certificate",
                                   "a SignerInfo of that issuer and serial number", false, bytes,
                                   [&](Node& m, std::size_t n) { plant(signerInfosOf(m), naming, n); }));
    }
    // A peer's BER: the content and the ciphertext in segments of one byte
    // (each a segment to keep and to digest or decipher), and elements of
    // indefinite length (each an end to note).
    const Node oneByte = node("04 01 5a");
    shapes.push_back(makeShape("content in segments of one byte", "04 01 5a", false, 3, [&](Node& m, std::size_t n) {
        trel_tlv::at(layerOf(m), {2, 1, 0}) = trel_tlv::constructed(0x24, std::vector<Node>(n, oneByte));
    }));
    shapes.push_back(makeShape("ciphertext in segments of one byte", "04 01 5a", true, 3, [&](Node& m, std::size_t n) {
        layerOf(m).children.back().children.back() = trel_tlv::constructed(0xa0, std::vector<Node>(n, oneByte));
    }));
    Node indefiniteAlgorithm = node("30 03 06 01 00");
    indefiniteAlgorithm.indefinite = true;
    shapes.push_back(makeShape("digestAlgorithms of indefinite length", "30 80 06 01 00 00 00", false, 7,
                               [&](Node& m, std::size_t n) {
                                   Node& set = layerOf(m).child(0x31);
                                   set.children.insert(set.children.end(), n, indefiniteAlgorithm);
                               }));
    const Node minimalRecipient = node("30 11 02 01 00 30 05 30 00 02 01 00 30 03 06 01 00 04 00");
    shapes.push_back(makeShape("recipientInfos", "30 11 02 01 00 30 05 30 00 02 01 00 30 03 06 01 00 04 00", true,
                               minimalRecipient.encode().size(),
                               [&](Node& m, std::size_t n) { plant(layerOf(m).child(0x31), minimalRecipient, n); }));
    return shapes;
}

struct Result {
    double peakRatio = 0;
    OM_uint32 major = 0, minor = 0;
};
std::map<std::string, Result> g_results;

void unprotectShape(benchmark::State& state, const Shape& shape) {
    // Once before measuring, so that what the first call of a process sets
    // up for good does not count.
    gss_buffer_desc out;
    OM_uint32 minor = 0, ignored = 0;
    OM_uint32 major = session().unprotect(shape.message, nullptr, out, &minor);
    gss_release_buffer(&ignored, &out);
    std::size_t peak = 0;
    for (auto _ : state) {
        resetHeapPeak();
        const std::size_t before = heapInUse();
        major = session().unprotect(shape.message, nullptr, out, &minor);
        peak = std::max(peak, heapPeak() - before);
        gss_release_buffer(&ignored, &out);
    }
    Result& r = g_results[shape.name];
    r.peakRatio = static_cast<double>(peak) / static_cast<double>(shape.message.size());
    r.major = major;
    r.minor = minor;
    state.counters["heap_x"] = r.peakRatio;
    state.counters["minor"] = minor;
}

std::string benchmarkName(const Shape& shape) { return "unprotect/" + shape.name; }

void printTable(const std::vector<Shape>& shapes, const CpuReporter& reporter) {
    std::printf("\nUnprotect of about 1 MiB of each shape (targets: CPU <= %.2f s, peak heap <= %.0f x the message):\n",
                kCpuTarget, kHeapTarget);
    std::printf("  %-44s %9s %9s %10s %9s %7s  %s\n", "shape", "elements", "KiB", "CPU ms", "heap x", "minor",
                "targets");
    for (const Shape& shape : shapes) {
        const double seconds = reporter.seconds(benchmarkName(shape));
        auto it = g_results.find(shape.name);
        if (std::isnan(seconds) || it == g_results.end()) continue;
        const Result& r = it->second;
        const bool met = seconds <= kCpuTarget && r.peakRatio <= kHeapTarget;
        std::printf("  %-44s %9zu %9.1f %10.2f %9.2f %7u  %s\n", shape.name.c_str(), shape.count,
                    shape.message.size() / 1024.0, seconds * 1e3, r.peakRatio, r.minor, met ? "met" : "MISSED");
    }
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<char*> args(argv, argv + argc);
    static char shortRun[] = "--benchmark_min_time=0.1";
    args.insert(args.begin() + 1, shortRun);
    int count = static_cast<int>(args.size());
    benchmark::Initialize(&count, args.data());
    if (benchmark::ReportUnrecognizedArguments(count, args.data())) return 1;
    if (!session().ok()) {
        std::fprintf(stderr, "fixtures missing: build the tree first\n");
        return 1;
    }
    const std::vector<Shape> shapes = makeShapes();
    for (const Shape& shape : shapes)
        benchmark::RegisterBenchmark(benchmarkName(shape).c_str(),
                                     [&shape](benchmark::State& s) { unprotectShape(s, shape); })
            ->Unit(benchmark::kMillisecond);
    CpuReporter reporter(isatty(STDOUT_FILENO) ? benchmark::ConsoleReporter::OO_Defaults
                                                 : benchmark::ConsoleReporter::OO_Tabular);
    benchmark::RunSpecifiedBenchmarks(&reporter);
    printTable(shapes, reporter);
    benchmark::Shutdown();
    return 0;
}
