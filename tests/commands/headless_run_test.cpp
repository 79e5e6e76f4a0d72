/*
 * Runs the crtbeam program as a child process and checks what a script would see of it: exit
 * status, standard output, stderr and the files left in the run's folder. Most tests build a
 * ProgramRun, hand runProgram a shell-style argument text and compare the captured text with
 * golden files or literal messages; makeFolder comes first where files or links must be in place
 * before the program starts. Tests that need their own pipe, descriptor, size limit or signal use
 * startProgram and wait instead. The expected statuses are 0 for a completed run, 2 for a usage
 * error, 3 for a rejected lens position, 4 for an output or memory failure, and the status of the
 * fatal report for a mathematical error.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <chrono>
#include <charconv>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "golden_files.hpp"
#include "reports/json_value.hpp"
#include "program_run.hpp"
#include "usage_error.hpp"

namespace crtbeam::commands {
namespace {

using crtbeam::reports::JsonValue;
using crtbeam::testing::ProgramRun;
using crtbeam::testing::readFile;
using crtbeam::testing::runProgram;
using crtbeam::testing::Started;
using crtbeam::testing::startProgram;

// File names are appended to this text directly, so it has to end with a path separator.
const std::string kGolden = crtbeam::testing::goldenFolder();

// Counts line feeds, so a last line without one is not counted: "a\r\nb" gives 1 and an empty text
// 0. The tests rely on this to see how many complete lines were written.
int lineCount(const std::string& text) {
  int lines = 0;
  for (const char c : text) lines += c == '\n';
  return lines;
}

// A member of a JSON summary, read as the float the classic model stored.
float jsonNumber(const JsonValue& json, std::initializer_list<const char*> path) {
  // A pointer walks down the nested objects, one name of the path per step: {"gun", "gunRow"} goes
  // from the root to "gun" and then to its member "gunRow".
  const JsonValue* member = &json;
  for (const char* name : path) {
    EXPECT_TRUE(member->contains(name)) << name;
    // The expectation above records the failure but does not stop the function, and an ASSERT
    // cannot be used in a function that returns a value. Returning 0 here keeps the walk from
    // indexing a member that does not exist.
    if (!member->contains(name)) return 0;
    member = &(*member)[name];
  }
  // Row counts are read as floats too. That is exact for whole numbers up to 2^24, so 221 compares
  // equal to 221.0f.
  return member->get<float>();
}

// A sorted set makes comparisons independent of the order in which the directory is read. Names
// that begin with a dot are included, which is how the tests notice a temporary file left behind;
// subfolders are listed but not entered.
std::set<std::string> folderNames(const std::filesystem::path& folder) {
  std::set<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    names.insert(entry.path().filename());
  }
  return names;
}

TEST(HeadlessRun, TheDefaultRunWritesTheGoldenResultsFileAndListing) {
  ProgramRun run;
  runProgram(run, "run --lens 0.1 --listing --results noname.res");
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.file("noname.res"), readFile(kGolden + "default_run.res"));
  // The listing is cut out of standard output first, because its size then serves as the offset at
  // which the figures begin in the checks below.
  const std::string listing = testing::listingPart(run.out);
  EXPECT_EQ(listing, readFile(kGolden + "default_run.stdout"));
  // 26 listing lines of 68 characters, then the empty line, then the figures
  EXPECT_EQ(lineCount(listing), 27);
  EXPECT_EQ(run.out.find('\n'), 68u);
  EXPECT_EQ(listing.substr(listing.size() - 2), "\n\n");
  EXPECT_EQ(run.out.substr(listing.size(), 6), "lensZ ");
  // The answer first: without --listing the figures alone, and no results file unasked.
  ProgramRun plain;
  // Same lens as the run above but without --listing and --results. Its output must equal the tail
  // of that run's output, which shows that the listing is put before the figures and changes
  // nothing in them.
  runProgram(plain, "run --lens 0.1");
  EXPECT_EQ(plain.status, 0) << plain.err;
  EXPECT_EQ(plain.out, run.out.substr(listing.size()));
  EXPECT_EQ(plain.err, run.err);
  // The folder must be empty: without --results the program may not make a results file under a
  // default name.
  EXPECT_EQ(folderNames(plain.folder), std::set<std::string>{});
  // --quiet says nothing but errors; --verbose adds the listing and what each pass did
  ProgramRun quiet, verbose;
  runProgram(quiet, "run --lens 0.1 -q --results noname.res");
  EXPECT_EQ(quiet.status, 0) << quiet.err;
  EXPECT_EQ(quiet.out, "");
  EXPECT_EQ(quiet.err, "");
  EXPECT_EQ(quiet.file("noname.res"), run.file("noname.res"));
  runProgram(verbose, "run --lens 0.1 -v");
  // No --listing is given here, yet the output must equal that of the run with it: --verbose
  // brings the listing along. What it says about the passes goes to stderr, so standard output
  // stays the same.
  EXPECT_EQ(verbose.out, run.out);
  EXPECT_NE(verbose.err.find("crtbeam: first pass: rows up to 221,"), std::string::npos) << verbose.err;
  EXPECT_NE(verbose.err.find("crtbeam: second pass: rows up to "), std::string::npos) << verbose.err;
}

TEST(HeadlessRun, DesignWarningsGoToStderrOneLineEachAsTheSummarySaysThem) {
  // the gun's slope of the start values, and a run whose second pass does not converge: said on
  // the terminal when the figures go to a file
  for (const char* settings : {"", " --set TK=0"}) {
    ProgramRun run;
    // The redirection inside the argument text is carried out by the shell, with the run's folder
    // as current folder, so the figures are read from figures.txt rather than from run.out.
    runProgram(run, std::string("run --json s.json") + settings + " >figures.txt");
    ASSERT_EQ(run.status, 0) << run.err;
    // rfind with position 0 tries the start of the text alone, so a result of 0 means "begins
    // with". The same idiom is used throughout these tests.
    EXPECT_EQ(run.file("figures.txt").rfind("lensZ ", 0), 0u);
    EXPECT_EQ(run.file("figures.txt").find("warning"), std::string::npos);
    const JsonValue json = JsonValue::parse(run.file("s.json"));
    // The expected stderr is built from the summary's own warnings. Comparing the whole text then
    // proves wording, order and number at once: a line too many on stderr fails as surely as one
    // that is absent.
    std::string expected;
    for (const JsonValue& warning : json["warnings"]) {
      expected += "crtbeam: warning: " + warning["message"].get<std::string>() + "\n";
    }
    // Guards the comparison below: with no warnings in the summary, an empty stderr would match
    // and the test would prove nothing.
    EXPECT_FALSE(expected.empty());
    EXPECT_EQ(run.err, expected) << settings;
  }
  // Here no --json is given, which shows that the warnings on stderr do not depend on a summary
  // being written.
  ProgramRun unconverged;
  runProgram(unconverged, "run --set TK=0 >figures.txt");
  EXPECT_NE(unconverged.err.find("crtbeam: warning: the second pass did not converge"),
            std::string::npos)
      << unconverged.err;
}

// Columns beyond the worked run, whose listed rows show whether each formula keeps full
// precision: a single-precision product inside the envelope equation changes the fourth digit
// of some of these rows.
TEST(HeadlessRun, ColumnsBeyondTheWorkedRunWriteTheirGoldenFiles) {
  struct Case {
    const char* arguments;
    // The stem of two golden files: ".res" is appended for the results file and ".stdout" for the
    // listing.
    const char* golden;
    int line;  // a line of the results file, counted from 1
    const char* text;
  };
  const Case cases[] = {
      {"run --listing --results noname.res --lens 0", "lens_at_start", 44,
       " Z=.0444   R=.9626E-04   dR/dZ=-.1634E+00   U=19867.   D2U= .6690E+07"},
      {"run --listing --results noname.res --lens 0", "lens_at_start", 46,
       " Z=.0449   R=.1811E-04   dR/dZ=-.9754E-01   U=20422.   D2U= .1257E+07"},
      {"run --listing --results noname.res --lens 0", "lens_at_start", 47,
       " Z=.0449   R=.1458E-04   dR/dZ=-.2370E-01   U=20486.   D2U= .6286E+06"},
      {"run --listing --results noname.res --lens 0", "lens_at_start", 48,
       " Z=.0450   R=.1539E-04   dR/dZ= .5620E-01   U=20550.   D2U= .2506E+03"},
      {"run --listing --results noname.res --lens 0.1 --set RkRa=1.3", "rkra_1_3", 31,
       " Z=.1470   R=.1782E-02   dR/dZ=-.1949E-02   U=40000.   D2U= .0000E+00"},
  };
  for (const Case& c : cases) {
    ProgramRun run;
    runProgram(run, c.arguments);
    ASSERT_EQ(run.status, 0) << c.arguments << ": " << run.err;
    const std::string file = run.file("noname.res");
    EXPECT_EQ(file, readFile(kGolden + c.golden + ".res")) << c.arguments;
    EXPECT_EQ(testing::listingPart(run.out), readFile(kGolden + c.golden + ".stdout"))
        << c.arguments;
    std::size_t begin = 0;
    for (int line = 1; line < c.line && begin != std::string::npos; ++line) {
      begin = file.find("\r\n", begin);
      if (begin != std::string::npos) begin += 2;
    }
    ASSERT_NE(begin, std::string::npos) << c.arguments;
    // The comparison with the golden file already covers this line. Naming its text here as well
    // keeps the decisive digits in the test itself, so a golden file regenerated with other digits
    // still fails.
    EXPECT_EQ(file.substr(begin, file.find("\r\n", begin) - begin), c.text)
        << c.arguments << ", line " << c.line;
  }
}

// The status goes with the kind of error. In these cases the floating-point errors M6101, M6103
// and M6104 end with 129, 131 and 132, that is 128 plus the last digit of the code, while the
// errors of a library function (pow, asin, cosh) end with 1.
TEST(HeadlessRun, FatalMathematicalErrorsGiveTheirReportAndStatus) {
  struct Case {
    const char* setting;
    const char* report;
    int status;
    // The count tells how far the run came. With 5 the heading was written before the error
    // struck; with 0 the error came before anything reached the file, as with a negative Ua, which
    // fails in the gun step.
    int resultLines;  // lines in the results file when the program ended
    const char* err;  // after the report: the input that makes no column, when one does not
  };
  const Case cases[] = {
      {"Ua=-1100", "\nrun-time error M6201: MATH\n- pow: DOMAIN error\n", 1, 0,
       "crtbeam: warning: Ua = -1100 V: the anode potential makes a column only above 0 V\n"},
      {"j=700000", "\nrun-time error M6201: MATH\n- asin: DOMAIN error\n", 1, 0, ""},
      {"S=0", "\nrun-time error M6103: MATH\n- floating-point error: divide by 0\n", 131, 5,
       "crtbeam: warning: S = 0 m: the gap between the cylinders makes a column only above 0 m\n"},
      {"Rx=0", "\nrun-time error M6103: MATH\n- floating-point error: divide by 0\n", 131, 0,
       "crtbeam: warning: Rx = 0 m: the beam radius in the symmetry plane of the magnetic lens makes a "
       "column only above 0 m\n"},
      // a gap much wider than the cylinders: cosh overflows the float, then the double
      {"S=10", "\nrun-time error M6104: MATH\n- floating-point error: overflow\n", 132, 5, ""},
      {"S=30", "\nrun-time error M6203: MATH\n- cosh: OVERFLOW error\n", 1, 5, ""},
      {"R0=0", "\nrun-time error M6101: MATH\n- floating-point error: invalid\n", 129, 5,
       "crtbeam: warning: R0 = 0 m: the radius of the emitting area of the cathode makes a column only "
       "above 0 m\n"},
  };
  for (const Case& c : cases) {
    ProgramRun run;
    runProgram(run, std::string("run --listing --results noname.res --lens 0.1 --set ") + c.setting);
    EXPECT_EQ(run.status, c.status) << c.setting;
    // The whole of standard output must be the report, although --listing is given: these runs
    // fail before the first listing line. The report opens with a line feed of its own.
    EXPECT_EQ(run.out, c.report) << c.setting;
    EXPECT_EQ(run.err, c.err) << c.setting;
    EXPECT_EQ(lineCount(run.file("noname.res")), c.resultLines) << c.setting;
  }
}

TEST(HeadlessRun, InputsThatMakeNoColumnAreComputedWithAWarningThatNamesThem) {
  // a negative gap computes as the positive one, and says so; the JSON names the input
  ProgramRun negative, positive;
  runProgram(negative, "run --results noname.res --set S=-0.004 --json s.json");
  runProgram(positive, "run --results noname.res --set S=0.004");
  ASSERT_EQ(negative.status, 0) << negative.err;
  // the same results but the heading, which prints the gap as typed
  const std::string results = negative.file("noname.res");
  // Both files are cut at " Z0=", which lies behind the gap in the heading, so the one place where
  // -0.004 and 0.004 may differ is left out of the comparison.
  EXPECT_EQ(results.substr(results.find(" Z0=")), positive.file("noname.res").substr(
                                                      positive.file("noname.res").find(" Z0=")));
  // Takes the first line of stderr with its line feed, since other design warnings may follow. If
  // there were no line feed, npos + 1 wraps to 0 and the text compared is empty, so the check
  // fails instead of throwing.
  EXPECT_EQ(negative.err.substr(0, negative.err.find('\n') + 1),
            "crtbeam: warning: S = -0.004 m: the gap between the cylinders makes a column only "
            "above 0 m\n");
  const JsonValue json = JsonValue::parse(negative.file("s.json"));
  // Searches the list rather than taking its first entry, because the run can have other warnings.
  // The "input" member lets a script find the offending parameter without parsing the message.
  EXPECT_TRUE(std::any_of(json["warnings"].begin(), json["warnings"].end(),
                          [](const JsonValue& warning) {
                            return warning["input"] == "S" && warning["kind"] == "inputOutOfRange";
                          }))
      << json;
  // the field of the immersion lens before the cathode
  ProgramRun lens;
  // The expected Z follows from Z0 - 2 Rc: 0.02 - 0.032 = -0.012, which means Rc is 0.016 m here.
  // The trailing digits of -0.012000002 come from float arithmetic and belong to the expected
  // text.
  runProgram(lens, "run --set Z0=0.02");
  EXPECT_NE(lens.err.find("crtbeam: warning: Z0 = 0.02 m: the field of the immersion lens (Z0 +- "
                          "2 Rc) begins at Z = -0.012000002 m, before the cathode; a column needs "
                          "Z0 above 2 Rc\n"),
            std::string::npos)
      << lens.err;
}

TEST(HeadlessRun, WithoutCurrentTheResultLinesAreWrittenAndTheRadiiFail) {
  // j = 0: no current and no cone (theta = 0). With the lens inside the immersion lens's field
  // the beam still finds a waist, every result line is written, and the radii of curvature
  // divide by sin 0.
  ProgramRun run;
  runProgram(run, "run --listing --results noname.res --lens 0.03 --set j=0");
  EXPECT_EQ(run.status, 131);
  const std::string report = "\nrun-time error M6103: MATH\n- floating-point error: divide by 0\n";
  // Without this check an output shorter than the report would make the subtraction below wrap
  // around, and substr would throw instead of giving a readable failure.
  ASSERT_GE(run.out.size(), report.size());
  EXPECT_EQ(run.out.substr(run.out.size() - report.size()), report);
  // 27 is the line count of a full listing with its empty line, as in the default run. The report
  // adds 3 line feeds: the one it opens with and the ends of its two lines.
  EXPECT_EQ(lineCount(run.out), 27 + 3);  // the listing, then the report
  const std::string file = run.file("noname.res");
  // The file shows the order of the last step: BETA and I*N are written before the radii are
  // computed, so a division by sin 0 leaves the first two in place and neither Rk nor Ra.
  EXPECT_NE(file.find("\r\nBETA="), std::string::npos) << file;
  EXPECT_NE(file.find("I*N="), std::string::npos) << file;
  EXPECT_EQ(file.find("Rk="), std::string::npos) << file;
  EXPECT_EQ(file.find("Ra="), std::string::npos) << file;
  // Behind the field no waist is found: the ampere-turns take the root of a negative power
  // before any result line.
  ProgramRun behind;
  runProgram(behind, "run --listing --results noname.res --lens 0.1 --set j=0");
  EXPECT_EQ(behind.status, 1);
  const std::string sqrtReport = "\nrun-time error M6201: MATH\n- sqrt: DOMAIN error\n";
  ASSERT_GE(behind.out.size(), sqrtReport.size());
  EXPECT_EQ(behind.out.substr(behind.out.size() - sqrtReport.size()), sqrtReport);
  EXPECT_EQ(behind.file("noname.res").find("BETA="), std::string::npos);
}

TEST(HeadlessRun, ANegativeFirstEstimateIsPrintedAsAsterisks) {
  // A screen before the lens gives a negative beta0, too wide for its exponent 9.4 field.
  ProgramRun run;
  runProgram(run, "run --listing --results noname.res --lens 0.1 --set Lscreen=-0.21");
  ASSERT_EQ(run.status, 0) << run.err;
  const std::string file = run.file("noname.res");
  // The second value shows why the first does not fit: .2438E+00 already fills the nine characters
  // of the field. A minus sign would need a tenth, so nine asterisks stand in its place and the
  // columns after it stay aligned.
  EXPECT_NE(file.find("\r\nBETA=          *********             .2438E+00\r\n"), std::string::npos)
      << file;
}

TEST(HeadlessRun, UsageErrorsComputeNothing) {
  struct Case {
    const char* arguments;
    const char* message;
  };
  const Case cases[] = {
      {"run --lens 0.1 --set RkRa=2.1", "accepted keys are 1.1 1.2"},
      {"run --lens 0.1 --set Foo=1", "unknown input parameter 'Foo'"},
      {"run --lens 0.1 --set j=7e", "not a decimal number"},
      {"run --lens 0.1 --set j=1e39", "not a decimal number"},
      {"run --lens 0.1 --set j=1 --set j=2", "set twice"},
      {"run --lens 0.1 --set j", "NAME=VALUE"},
      {"run --lens abc", "not a decimal number"},
      {"run --lens 0.1 --bogus", "unknown option '--bogus'"},
      {"run --lens 0.1 --lens 0.2", "--lens is given twice ('0.1' and '0.2'): give it once"},
      {"run --lens 0.1 --size 800x600", "--size sets the size of the column picture: it needs --column FILE"},
      {"run --lens 0.1 --jobs 2", "--jobs is an option of sweep, optimize and serve, not of run"},
      {"run --lens 0.1 --quiet --verbose", "--quiet and --verbose"},
      {"run --lens 0.1 --quiet=3", "crtbeam: --quiet takes no value: give --quiet alone"},
      // an empty word is no flag without a short name (it was read as --trajectory-json)
      {"run --lens 0.1 ''", "unexpected argument ''"},
  };
  for (const Case& c : cases) {
    ProgramRun run;
    testing::expectUsageError(run, c.arguments, c.message);
    EXPECT_FALSE(run.exists("noname.res")) << c.arguments;
  }
}

// Contrasts the two statuses: 3 when the lens position matches no stored row, 4 when an output
// cannot be written. An unwritable summary does not cost the user the results file, which must
// still be there.
TEST(HeadlessRun, RejectedLensAndUnwritableOutputs) {
  ProgramRun rejected;
  runProgram(rejected, "run --listing --results noname.res --lens 0.5");
  EXPECT_EQ(rejected.status, 3);
  EXPECT_NE(rejected.err.find("matches no stored row"), std::string::npos) << rejected.err;

  ProgramRun noFolder;
  runProgram(noFolder, "run --lens 0.1 --results missing/x.res");
  EXPECT_EQ(noFolder.status, 4);
  EXPECT_NE(noFolder.err.find("cannot open the results file missing/x.res"), std::string::npos);

  ProgramRun noJson;
  runProgram(noJson, "run --listing --results noname.res --lens 0.1 --json missing/x.json");
  EXPECT_EQ(noJson.status, 4);
  EXPECT_TRUE(noJson.exists("noname.res"));
  EXPECT_NE(noJson.err.find("cannot write missing/x.json: No such file or directory"),
            std::string::npos)
      << noJson.err;
}

TEST(HeadlessRun, ThePlotIsSavedAfterTheResultsFile) {
  ProgramRun run;
  runProgram(run, "run --listing --results noname.res --lens 0.1 --plot beam.png");
  EXPECT_EQ(run.status, 0) << run.err;
  // A PNG file starts with the byte 0x89, followed by the letters PNG, hence the three characters
  // from index 1.
  EXPECT_EQ(run.file("beam.png").substr(1, 3), "PNG");
  EXPECT_EQ(run.file("noname.res"), readFile(kGolden + "default_run.res"));
}

TEST(HeadlessRun, APlotThatCannotBeMadeLeavesTheResultsFileIntact) {
  // A font in the current folder ends the search, and it is not "modern".
  ProgramRun fonts;
  // The folder has to exist before the run so that the font file can be placed in it; runProgram
  // then works in this same folder.
  testing::makeFolder(fonts);
  std::ofstream(fonts.folder / "other.fon")
      << "crtbeam-font 1\ntypeface other\nvector yes\ncell 10 10\nglyph 65\nstroke 0 0 9 9\nend\n";
  runProgram(fonts, "run --listing --results noname.res --lens 0.1 --plot beam.png");
  EXPECT_EQ(fonts.status, 4);
  EXPECT_NE(fonts.err.find("Error:  cannot set font"), std::string::npos) << fonts.err;
  EXPECT_NE(fonts.err.find("./*.FON is searched first, then /"), std::string::npos) << fonts.err;
  EXPECT_NE(fonts.err.find("/share/crtbeam/fonts/*.fon when it has none"), std::string::npos)
      << fonts.err;
  // The plot fails after the results file is finished, so that file must still be the complete
  // golden one although the status is 4.
  EXPECT_EQ(fonts.file("noname.res"), readFile(kGolden + "default_run.res"));

  ProgramRun folder;
  runProgram(folder, "run --listing --results noname.res --lens 0.1 --plot missing/beam.png");
  EXPECT_EQ(folder.status, 4);
  EXPECT_NE(folder.err.find("missing/beam.png"), std::string::npos) << folder.err;
}

TEST(HeadlessRun, TheJsonSummaryReadsBackAsTheSameFloats) {
  ProgramRun run;
  runProgram(run, "run --lens 0.1 --results col.res --json summary.json --set Rm=0.07");
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_TRUE(run.exists("col.res"));
  const JsonValue json = JsonValue::parse(run.file("summary.json"));
  // Compared for exact equality with float literals: a summary written with too few digits would
  // read back as a neighbouring float and fail. --set Rm=0.07 also shows that a changed input is
  // reported and not the start value.
  EXPECT_EQ(jsonNumber(json, {"inputs", "Rm"}), 0.07f);
  EXPECT_EQ(jsonNumber(json, {"inputs", "R0"}), 0.0011f);
  EXPECT_EQ(jsonNumber(json, {"gun", "gunRow"}), 17.0f);
  EXPECT_EQ(jsonNumber(json, {"firstPass", "rows"}), 221.0f);
  EXPECT_EQ(jsonNumber(json, {"firstPass", "fieldEntryRow"}), 65.0f);
  EXPECT_EQ(jsonNumber(json, {"secondPass", "lastRow"}), 274.0f);
  EXPECT_EQ(jsonNumber(json, {"results", "tableMaxR"}), 0.011f);
  // 0.1442 is a value rounded to four decimals, so the tolerance is half a unit of the last one:
  // from 0.14415 to 0.14425 is accepted.
  EXPECT_NEAR(jsonNumber(json, {"results", "screenZ"}), 0.1442, 0.00005);
  EXPECT_GT(jsonNumber(json, {"firstPass", "derivativeEvaluations"}), 1000.0f);
}

TEST(HeadlessRun, APassBeyondTheTableIsStoppedAndSaidSo) {
  // A beam of 0.3 m at the lens still converges at 0.8 m: the second pass would need more
  // than the 700 rows of the table.
  ProgramRun run;
  // The run completes with status 0: a full table stops the pass but is a warning, not an error.
  // The condition is checked in three places below: the message on stderr, lastRow equal to 700,
  // and the flag tableFull in the summary.
  runProgram(run, "run --listing --results noname.res --lens 0.1 --set Rx=0.3 --json summary.json");
  EXPECT_EQ(run.status, 0) << run.err;
  // among the design warnings on stderr; --quiet says none of them
  const std::string said = "the second pass needed more than 700 rows; it was stopped at Z = 0.63";
  EXPECT_NE(run.err.find("crtbeam: warning: " + said), std::string::npos) << run.err;
  ProgramRun quiet;
  runProgram(quiet, "run --listing --results noname.res --lens 0.1 --set Rx=0.3 --quiet");
  EXPECT_EQ(quiet.err, "");
  const JsonValue json = JsonValue::parse(run.file("summary.json"));
  EXPECT_EQ(jsonNumber(json, {"secondPass", "lastRow"}), 700.0f);
  EXPECT_EQ(json["secondPass"]["tableFull"], true) << json;
  EXPECT_NE(run.file("noname.res").find("BETA="),
            std::string::npos);  // the results file is complete
}

TEST(HeadlessRun, AReaderThatHasGoneDoesNotCutTheResultsFile) {
  // Standard output is a pipe whose reader has already gone, as when "crtbeam run | head"
  // meets a head that has read enough.
  ProgramRun run;
  testing::makeFolder(run);
  int fds[2];
  // The read end is closed before the program starts, so its first write to standard output
  // already meets a broken pipe; closing it later would leave the outcome to timing.
  ASSERT_EQ(::pipe(fds), 0);
  ::close(fds[0]);
  const std::string results = (run.folder / "noname.res").string();
  const std::string plot = (run.folder / "beam.png").string();
  const Started started = startProgram(
      run.folder, {"run", "--lens", "0.1", "--results", results, "--plot", plot}, fds[1]);
  ::close(fds[1]);
  const int status = started.wait();
  // wait gives 1000 plus the signal number for a program ended by a signal. This check comes first
  // so that a death by SIGPIPE (1013) is reported as such and not as an odd exit status.
  ASSERT_LT(status, 1000) << "ended by signal " << status - 1000;
  EXPECT_EQ(status, 0);
  EXPECT_EQ(run.file("noname.res"), readFile(kGolden + "default_run.res"));
  EXPECT_TRUE(run.exists("beam.png"));
  // the listing and the results file on such a pipe (crtbeam run --results - | head -1) end as
  // well: the reader has read what it wanted
  for (const std::vector<std::string>& arguments :
       {std::vector<std::string>{"run", "--listing"}, {"run", "--results", "-"}}) {
    int gone[2];
    ASSERT_EQ(::pipe(gone), 0);
    ::close(gone[0]);
    // Here the output that meets the broken pipe is the listing or the results file itself. Even
    // then the status is 0 and stderr says nothing about the pipe, while a device or a file that
    // refuses the data is an error.
    const Started piped = startProgram(run.folder, arguments, gone[1]);
    ::close(gone[1]);
    EXPECT_EQ(piped.wait(), 0) << arguments[1] << ": " << piped.err();
    EXPECT_EQ(piped.err().find("Broken pipe"), std::string::npos) << arguments[1] << piped.err();
  }
}

TEST(HeadlessRun, AClosedStandardDescriptorTakesNothingIntoTheResultsFile) {
  // A descriptor left closed by the caller would be the results file's number: the listing,
  // the reports and the notices would land inside it.
  struct Case {
    const char* arguments;
    int status;
    bool golden;  // the results file is the golden one
  };
  // The shell closes the descriptors with >&-, 2>&- and <&- before it starts the program. An open
  // takes the lowest free number, so with standard output closed the next file opened would become
  // descriptor 1 unless the program fills the gap first.
  const Case cases[] = {
      {"run --listing --results noname.res --lens 0.1 >&-", 0, true},
      {"run --listing --results noname.res --lens 0.1 --verbose 2>&-", 0, true},
      {"run --listing --results noname.res --lens 0.1 --verbose >&- 2>&-", 0, true},
      {"run --listing --results noname.res --lens 0.1 <&- >&- 2>&-", 0, true},
      {"run --listing --results noname.res --lens 0.1 --set S=0 >&-", 131, false},
      {"run --listing --results noname.res --lens 0.1 --set Rx=0.3 2>&-", 0, false},
      {"run --listing --results noname.res --lens 0.5 2>&-", 3, false},
  };
  for (const Case& c : cases) {
    ProgramRun run;
    runProgram(run, c.arguments);
    EXPECT_EQ(run.status, c.status) << c.arguments;
    const std::string file = run.file("noname.res");
    // The cases without a golden file end early or use other inputs. For them the checks below
    // look for traces of foreign text instead of comparing the content.
    if (c.golden) {
      EXPECT_EQ(file, readFile(kGolden + "default_run.res")) << c.arguments;
    }
    // a console line starts at its line's first column, a file line with a blank
    EXPECT_NE(file.rfind("Z=", 0), 0u) << c.arguments;
    // Text from the other streams: a listing line, the fatal report, a notice of the program, and
    // two line feeds in a row. The last cannot come from the file's own lines, because each of
    // those has a carriage return before its line feed.
    for (const char* foreign : {"\nZ=", "run-time error", "crtbeam", "\n\n"}) {
      EXPECT_EQ(file.find(foreign), std::string::npos) << c.arguments << ": " << foreign;
    }
    // every line of the file ends with CR LF: nothing without one was slipped in
    for (std::size_t at = file.find('\n'); at != std::string::npos; at = file.find('\n', at + 1)) {
      // at > 0 is tested first because a line feed as the very first character has nothing before
      // it to look at.
      ASSERT_TRUE(at > 0 && file[at - 1] == '\r') << c.arguments << " at " << at;
    }
  }
  ProgramRun fatal;
  runProgram(fatal, "run --listing --results noname.res --lens 0.1 --set S=0 >&-");
  EXPECT_EQ(lineCount(fatal.file("noname.res")), 5);
}

// The shell's printf puts real control characters into the arguments; $(...) strips trailing line
// feeds but keeps a carriage return. The message has to show them in escaped form, such as \x1b,
// so that a refused value cannot drive the terminal it is printed on. On the range: 1e39 is above
// the largest float, about 3.4e38, and 1e-50 and -1e-46 are smaller in size than the smallest one,
// about 1.4e-45, so they are refused rather than turned into 0.
TEST(HeadlessRun, RefusedValuesAreEchoedAsTypedWithTheReason) {
  struct Case {
    const char* arguments;
    const char* message;
  };
  const Case cases[] = {
      {"run --lens 0.1 --set Ua=+-5", "crtbeam: '+-5' for Ua is not a decimal number\n"},
      {"run --lens 0.1 --set Ua=-+5", "crtbeam: '-+5' for Ua is not a decimal number\n"},
      {"run --lens +-0.1", "crtbeam: the lens position '+-0.1' is not a decimal number\n"},
      {"run --lens 1e39", "crtbeam: the lens position '1e39' is out of the range of a float"},
      {"run --lens 1e-50", "crtbeam: the lens position '1e-50' is out of the range of a float"},
      {"run --lens -1e-46", "crtbeam: the lens position '-1e-46' is out of the range of a float"},
      {"run --lens 0.1 --set j=1e-50", "crtbeam: '1e-50' for j is out of the range of a float"},
      {"run --lens 0.1 --set j=1e39", "crtbeam: '1e39' for j is out of the range of a float"},
      {"run --lens \"$(printf '0.1\\033[2J')\"",
       "crtbeam: the lens position '0.1\\x1b[2J' is not a decimal number with a unit of length "
       "(m, mm, \u00b5m)\n"},
      {"run --lens 40kV", "crtbeam: the lens position takes a length (m, mm, \u00b5m): '40kV' is a "
       "voltage\n"},
      {"run --set S=40kV", "crtbeam: S takes a length (m, mm, \u00b5m): '40kV' is a voltage\n"},
      {"run --set RkRa=2.8mm", "crtbeam: RkRa takes a number without a unit: '2.8mm' is a length\n"},
      {"run --lens 0.1 --set \"$(printf 'U\\ta=1')\"", "crtbeam: unknown input parameter 'U\\ta'"},
      {"run --lens 0.1 --set \"$(printf 'Ua=1\\r')\"", "crtbeam: '1\\r' for Ua is not a decimal"},
      {"bogus", "crtbeam: unknown command 'bogus'"},
      {"\"$(printf 'r\\033un')\"", "crtbeam: unknown command 'r\\x1bun'"},
      {"run --lens 0.1 --column a.png --size \"$(printf '1x\\033[2J')\"",
       "crtbeam: --size takes WIDTHxHEIGHT in pixels, each from 100 to 10000, not "
       "'1x\\x1b[2J'\n"},
      {"run --lens 0.1 --column \"$(printf 'a\\033[2J')\"",
       "crtbeam: --column writes PNG, SVG or PDF by the extension: its file needs one of the "
       "extensions .png, .svg or .pdf, not 'a\\x1b[2J'\n"},
  };
  for (const Case& c : cases) {
    ProgramRun run;
    runProgram(run, c.arguments);
    EXPECT_EQ(run.status, 2) << c.arguments;
    EXPECT_EQ(run.err.rfind(c.message, 0), 0u) << c.arguments << ": " << run.err;
    EXPECT_EQ(run.out, "") << c.arguments;
    EXPECT_FALSE(run.exists("noname.res")) << c.arguments;
  }
}

TEST(HeadlessRun, ARejectedLensPositionSaysWhy) {
  struct Case {
    const char* lens;
    const char* nearest;
  };
  // Three positions relative to the stored rows: beyond the last one, which also names the range
  // of the pass; at the end, where two rows lie so close that both are named; and before the
  // first, where row 1 at Z = 0 is the nearest.
  const Case cases[] = {
      {"0.5", "(the pass runs from Z = 0 m to Z = 0.15000002 m; the nearest stored row: 221 at "
              "Z = 0.15000002 m)"},
      {"0.15", "the nearest stored rows: 220 at Z = 0.15 m, 221 at Z = 0.15000002 m)"},
      {"-0.01", "the nearest stored row: 1 at Z = 0 m)"},
  };
  for (const Case& c : cases) {
    ProgramRun run;
    runProgram(run, std::string("run --listing --results noname.res --lens ") + c.lens);
    EXPECT_EQ(run.status, 3) << c.lens;
    EXPECT_EQ(run.err.rfind(std::string("crtbeam: the lens position ") + c.lens +
                                " m matches no stored row of the first pass",
                            0),
              0u)
        << run.err;
    EXPECT_NE(run.err.find(c.nearest), std::string::npos) << run.err;
    EXPECT_NE(run.err.find("within 0.9 % of that row's own Z"), std::string::npos) << run.err;
  }
}

TEST(HeadlessRun, AWholeFileOutputThatFailsLeavesWhatWasThere) {
  // PNG, JSON and the trajectory go to a temporary file that is renamed into place when
  // complete; a target that is no file (a device, a pipe) is written directly and never removed.
  enum class Target { FullDevice, LinkToPipeWithoutReader, FileCutShort };
  struct Case {
    // What stands at the output's name before the run. The first switch below sets it up, the
    // second one checks that it is still the same kind of thing or has the same content.
    Target target;
    const char* option;
    const char* reason;
  };
  const Case cases[] = {
      {Target::FullDevice, "--plot", "No space left on device"},
      {Target::FullDevice, "--json", "No space left on device"},
      {Target::LinkToPipeWithoutReader, "--plot", "Broken pipe"},
      {Target::LinkToPipeWithoutReader, "--json", "Broken pipe"},
      {Target::FileCutShort, "--plot", "File too large"},
      {Target::FileCutShort, "--json", "File too large"},
      // a streamed output past the limit of a file's size (the program ignores SIGXFSZ)
      {Target::FileCutShort, "--trajectory", "File too large"},
      {Target::FullDevice, "--trajectory", "No space left on device"},
  };
  for (const Case& c : cases) {
    const std::string label =
        std::string(c.option) + " " + std::to_string(static_cast<int>(c.target));
    ProgramRun run;
    testing::makeFolder(run);
    // a file named as the output's format; a device or a pipe takes it whatever its name
    const std::string name = c.target == Target::FileCutShort && c.option == std::string("--plot")
                                 ? "P.png"
                                 : "P";
    const std::filesystem::path target = run.folder / name;
    // -1 means that the program gets no descriptor 3. Only the pipe case sets it.
    int fd3 = -1;
    rlim_t limit = RLIM_INFINITY;
    int pipeEnds[2] = {-1, -1};
    switch (c.target) {
      case Target::FullDevice:
        if (::mknod(target.c_str(), S_IFCHR | 0666, makedev(1, 7)) != 0) {
          GTEST_SKIP() << "mknod needs the right to make device nodes";
        }
        break;
      case Target::LinkToPipeWithoutReader:
        ASSERT_EQ(::pipe(pipeEnds), 0);
        ::close(pipeEnds[0]);
        fd3 = pipeEnds[1];
        // /proc/self is resolved by the process that opens it, so the link leads the child to its
        // own descriptor 3, where startProgram places the write end of the pipe. The read end is
        // already closed, so writing fails with "Broken pipe".
        std::filesystem::create_symlink("/proc/self/fd/3", target);
        break;
      case Target::FileCutShort:
        std::ofstream(target) << "the earlier output";
        // The limit is in bytes and counts for any file the child writes. The outputs tried here
        // are larger than 1024 bytes, so they fail half-way, while the short message in stderr.txt
        // still fits.
        limit = 1024;  // the results file and the listing go to /dev/null
        break;
    }
    const int devNull = ::open("/dev/null", O_WRONLY);
    const Started started = startProgram(
        run.folder, {"run", "--lens", "0.1", "--results", "/dev/null", c.option, name}, devNull,
        fd3, limit);
    ::close(devNull);
    // The child has its own copy of the descriptor; this one is closed so that it does not stay
    // open through the cases that follow.
    if (fd3 >= 0) ::close(fd3);
    EXPECT_EQ(started.wait(), 4) << label;
    EXPECT_NE(started.err().find("cannot write " + name + ": " + c.reason), std::string::npos)
        << label << ": " << started.err();
    switch (c.target) {
      case Target::FullDevice:
        EXPECT_TRUE(std::filesystem::is_character_file(target)) << label;
        break;
      case Target::LinkToPipeWithoutReader:
        EXPECT_TRUE(std::filesystem::is_symlink(target)) << label;
        break;
      case Target::FileCutShort:
        // The earlier content survives because the failing write hit the temporary file, which is
        // renamed over the target only when it is complete.
        EXPECT_EQ(readFile(target), "the earlier output") << label;
        break;
    }
    // Equality of the whole set checks two things: no temporary file is left, and the target
    // itself was not removed. stderr.txt is where startProgram collects the child's stderr.
    EXPECT_EQ(folderNames(run.folder), (std::set<std::string>{name, "stderr.txt"})) << label;
  }
}

TEST(HeadlessRun, AColumnPictureWithoutTheMemoryToDrawItIsStatusFourAndLeavesNothing) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "the address sanitizer reserves more address space than any limit leaves";
#else
  // The plotting and font libraries do not all check their allocations: under these limits
  // they ended the program by SIGSEGV or SIGTRAP with the picture's temporary left. The picture
  // is drawn in a helper process: out of memory, status 4, no file left; or, with memory
  // enough, the picture.
  int refused = 0;
  // Several limits are tried because the point at which memory runs out differs between systems.
  // Either outcome is accepted for each limit, but nothing in between, such as a signal or a
  // half-made picture.
  for (const int megabytes : {40, 60, 80, 100, 400}) {
    ProgramRun run;
    testing::makeFolder(run);
    // ulimit -v counts in units of 1024 bytes, so 40 MB is passed as 40960. The parentheses
    // confine the limit to the program; echo runs outside them, and since the program's own output
    // goes to /dev/null, the status is all that arrives in the result.
    const auto result = testing::runCommand(
        "cd " + testing::shellQuoted(run.folder.string()) + " && (ulimit -v " +
        std::to_string(megabytes * 1024) + "; exec " +
        testing::programCommand("run --lens 0.1 --results r.res --column c.png") +
        ") >/dev/null 2>err.txt; echo $?");
    const std::string status = result.output.substr(0, result.output.find('\n'));
    const std::string err = run.file("err.txt");
    // A shell reports a program ended by a signal as 128 plus its number, 139 for SIGSEGV, so a
    // crash fails here.
    ASSERT_TRUE(status == "0" || status == "4") << megabytes << " MB: " << status << ": " << err;
    if (status == "4") {
      ++refused;
      EXPECT_NE(err.find("out of memory"), std::string::npos) << megabytes << " MB: " << err;
      EXPECT_FALSE(run.exists("c.png")) << megabytes << " MB";
    } else {
      EXPECT_TRUE(run.exists("c.png")) << megabytes << " MB";
    }
    for (const std::string& name : folderNames(run.folder)) {
      EXPECT_NE(name.front(), '.') << megabytes << " MB: a temporary file is left: " << name;
    }
  }
  // At least one limit must really have been too small; otherwise the checks for status 4 were not
  // run at all.
  EXPECT_GT(refused, 0);
#endif
}

TEST(HeadlessRun, TwoOutputsOnOneFileAreAUsageError) {
  struct Case {
    const char* arguments;
    const char* message;
  };
  // The cases name one file in different ways: another spelling of the path, a hard link, a
  // symbolic link whose target does not exist yet, and standard output by its several names.
  // Comparing the texts of the options would miss most of them.
  const Case cases[] = {
      {"--results x.res --json ./x.res", "--results x.res and --json ./x.res name one file"},
      {"--results x.res --plot x.res", "--results x.res and --plot x.res name one file"},
      {"--plot a.png --json sub/../a.png", "--json sub/../a.png and --plot a.png name one file"},
      {"--json old.json --plot hard.json", "--json old.json and --plot hard.json name one file"},
      {"--results old.json", "--results old.json and --json hard.json name one file"},
      {"--results link.res --json x.res", "--results link.res and --json x.res name one file"},
      {"--json stdout.txt --plot stdout.txt", "--json and --plot both name standard output"},
      {"--json - --trajectory /dev/stdout", "--json and --trajectory both name standard output"},
  };
  for (const Case& c : cases) {
    ProgramRun run;
    testing::makeFolder(run);
    // The folder must exist for sub/../a.png to lead back to a.png.
    std::filesystem::create_directory(run.folder / "sub");
    std::ofstream(run.folder / "old.json") << "earlier";
    std::filesystem::create_hard_link(run.folder / "old.json", run.folder / "hard.json");
    std::filesystem::create_symlink("x.res", run.folder / "link.res");
    // Taken before the run and compared after it: the clash has to be found before any output is
    // opened, or a new file would show up here and old.json would lose its content.
    const std::set<std::string> before = folderNames(run.folder);
    std::string arguments = std::string("run --lens 0.1 ") + c.arguments;
    // This case's text names one output alone; the second one, a hard link to the same file, is
    // added here, and the expected message names both.
    if (std::string_view(c.arguments) == "--results old.json") arguments += " --json hard.json";
    runProgram(run, arguments);
    EXPECT_EQ(run.status, 2) << c.arguments;
    EXPECT_EQ(run.err, std::string("crtbeam: ") + c.message +
                           "; each output needs a file of its own\n")
        << c.arguments;
    EXPECT_EQ(run.out, "") << c.arguments;
    EXPECT_EQ(folderNames(run.folder), before) << c.arguments;
    EXPECT_EQ(run.file("old.json"), "earlier") << c.arguments;
  }
  ProgramRun discarded;
  // The exception to the rule: /dev/null keeps nothing, so several outputs may share it.
  runProgram(discarded, "run --lens 0.1 --results /dev/null --json /dev/null --plot /dev/null");
  EXPECT_EQ(discarded.status, 0) << discarded.err;
}

TEST(HeadlessRun, ALinkLoopIsAnErrorForEveryOutputAndALinkThatResolvesStays) {
  struct Case {
    const char* command;
    const char* option;
    const char* name;  // of the loop
  };
  const char* const runs = "run -q --lens 0.1 --results r.res";
  const char* const sweeps = "sweep -q --vary lens=0.05:0.1:2";
  const char* const searches = "optimize -q --vary lens=0.05:0.1 --minimize NI --results r.res";
  const Case cases[] = {
      {runs, "--json", "loop"},
      {runs, "--trajectory", "loop"},
      {runs, "--plot", "loop.png"},
      {runs, "--column", "loop.svg"},
      {runs, "--save-design", "loop.toml"},
      {"run -q --lens 0.1", "--results", "loop"},
      {sweeps, "--csv", "loop"},
      {sweeps, "--json", "loop"},
      {sweeps, "--plot", "loop.svg"},
      {sweeps, "--columns", "loop"},
      {searches, "--json", "loop"},
      {searches, "--save-design", "loop.toml"},
      {"optimize -q --vary lens=0.05:0.1 --minimize NI", "--results", "loop"},
  };
  for (const Case& c : cases) {
    const std::string arguments = std::string(c.command) + " " + c.option + " " + c.name;
    ProgramRun looped;
    testing::makeFolder(looped);
    // The link points to its own name, so resolving it never ends and the system gives up with the
    // error expected below.
    std::filesystem::create_symlink(c.name, looped.folder / c.name);
    runProgram(looped, arguments);
    EXPECT_EQ(looped.status, 4) << arguments;
    EXPECT_NE(looped.err.find(c.name), std::string::npos) << arguments << ": " << looped.err;
    EXPECT_NE(looped.err.find(": Too many levels of symbolic links\n"), std::string::npos)
        << arguments << ": " << looped.err;
    // The link must still be a link: a finished temporary file renamed onto this name would have
    // replaced it without any error.
    EXPECT_TRUE(std::filesystem::is_symlink(looped.folder / c.name)) << arguments;
  }
  // a link to a file still missing: the file is made, the link stays
  ProgramRun run;
  testing::makeFolder(run);
  // The target does not exist yet. The program has to follow the link and create made.json beside
  // it; renaming onto link.json would put a plain file where the link was.
  std::filesystem::create_symlink("made.json", run.folder / "link.json");
  runProgram(run, "run -q --lens 0.1 --json link.json");
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_TRUE(std::filesystem::is_symlink(run.folder / "link.json"));
  EXPECT_EQ(run.file("made.json").rfind("{\n", 0), 0u);
}

TEST(HeadlessRun, AnEmptyNameIsAUsageErrorOfEveryCommand) {
  const char* commands[] = {
      "run --json ''",        "run --results ''",      "run --trajectory ''",
      "run --plot ''",        "run --column ''",       "run --save-design ''",
      "run --design ''",      "sweep --vary lens=0.05:0.1:2 --csv ''",
      "sweep --vary lens=0.05:0.1:2 --columns ''",
      "optimize --vary lens=0.05:0.1 --minimize NI --results ''",
      "optimize --vary lens=0.05:0.1 --minimize NI --json ''",
      "params --json ''",
      "sweep --vary lens=0.05:0.1:2 --json ''",
      "sweep --vary lens=0.05:0.1:2 --plot ''",
      "optimize --vary lens=0.05:0.1 --minimize NI --save-design ''",
      "merge --csv '' part.csv",
  };
  for (const char* command : commands) {
    ProgramRun run;
    runProgram(run, command);
    EXPECT_EQ(run.status, 2) << command;
    // The wording differs from option to option, so two fragments are looked for instead of the
    // full message: " needs a " and " name".
    EXPECT_NE(run.err.find(" needs a "), std::string::npos) << command << ": " << run.err;
    EXPECT_NE(run.err.find(" name"), std::string::npos) << command << ": " << run.err;
    EXPECT_EQ(run.out, "") << command;
    EXPECT_FALSE(run.exists("noname.res")) << command;
  }
}

TEST(HeadlessRun, AnOutputOnStandardOutputSendsTheListingToStderr) {
  // "-", /dev/stdout and the file that standard output was sent to are standard output
  const std::string listing = readFile(kGolden + "default_run.stdout");
  for (const char* json : {"-", "/dev/stdout", "out.txt"}) {
    ProgramRun run;
    // Standard output goes to out.txt in all three cases, so the summary is found there whether it
    // was asked for as "-", as /dev/stdout or by the file's own name.
    runProgram(run, std::string("run --listing --results noname.res --lens 0.1 --json ") + json + " >out.txt");
    ASSERT_EQ(run.status, 0) << json << run.err;
    const std::string summary = run.file("out.txt");
    EXPECT_EQ(summary.rfind("{\n", 0), 0u) << json << summary;
    // Parsing the whole of out.txt also shows that no listing line or figure was mixed into the
    // JSON.
    EXPECT_EQ(jsonNumber(JsonValue::parse(summary), {"results", "minRadius"}), 6.5384243e-06f)
        << json << summary;
    EXPECT_EQ(testing::listingPart(run.err), listing) << json;
    EXPECT_NE(run.err.find("\nlensZ "), std::string::npos) << json;
    EXPECT_FALSE(run.exists("-")) << json;
  }
  // the results file, the trajectory and a picture likewise
  struct Case {
    const char* option;
    const char* start;
  };
  const std::string results = readFile(kGolden + "default_run.res");
  for (const Case& c : {Case{"--results -", results.c_str()},
                        Case{"--trajectory -", "pass,row,Z (m),R (m)"},
                        Case{"--plot -", "\x89PNG\r\n"}}) {
    ProgramRun run;
    runProgram(run, std::string("run --listing --lens 0.1 ") + c.option);
    ASSERT_EQ(run.status, 0) << c.option << run.err;
    EXPECT_EQ(testing::listingPart(run.err), listing) << c.option;
    EXPECT_FALSE(run.exists("-")) << c.option;
    // Only the start is compared. For --results - that is the complete golden file, for the
    // trajectory the first column names, and for the plot the first bytes of a PNG.
    EXPECT_EQ(run.out.rfind(c.start, 0), 0u) << c.option;
  }
}

TEST(HeadlessRun, AListingThatCannotBeWrittenIsReportedAfterTheResultsFile) {
  struct Case {
    const char* arguments;
    int status;
    const char* err;
  };
  const Case cases[] = {
      {"run --listing --results noname.res --lens 0.1 >/dev/full",
       4, "crtbeam: cannot write the listing on standard output: No space left on device\n"},
      {"run --listing --results noname.res --lens 0.1 --verbose >/dev/full", 4,
       "crtbeam: cannot write the listing on standard output: No space left on device\n"},
      // the fatal report goes to the same full console; its status stands
      {"run --listing --results noname.res --lens 0.1 --set S=0 >/dev/full", 131, ""},
      {"run --listing --results noname.res --lens 0.5 >/dev/full", 3,
       "crtbeam: cannot write the listing on standard output: No space left on device\n"},
  };
  for (const Case& c : cases) {
    ProgramRun run;
    runProgram(run, c.arguments);
    EXPECT_EQ(run.status, c.status) << c.arguments;
    // An empty c.err is found in any text, so for the S=0 case the status alone is checked: a
    // fatal error keeps its own 131, and a rejected lens its 3, instead of becoming 4 for the lost
    // listing.
    EXPECT_NE(run.err.find(c.err), std::string::npos) << c.arguments << ": " << run.err;
  }
  ProgramRun full;
  runProgram(full, "run --listing --results noname.res --lens 0.1 >/dev/full");
  EXPECT_EQ(full.file("noname.res"), readFile(kGolden + "default_run.res"));
}

TEST(HeadlessRun, ASignalEndsARunWithTheShellsStatusAndALine) {
  for (const testing::SignalEnd& c : testing::kSignalEnds) {
    ProgramRun run;
    testing::makeFolder(run);
    // A full pipe that nobody reads holds the program at the listing.
    int ends[2];
    // The pipe is already full, so the program blocks when it writes the listing. Its read end
    // stays open until the program has ended; closed earlier, the write would fail and the program
    // would go on instead of waiting for the signal.
    ASSERT_TRUE(testing::makeFullPipe(ends));
    const Started started = startProgram(run.folder, {"run", "--listing", "--results", "noname.res", "--lens", "0.1"}, ends[1]);
    ::close(ends[1]);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    // The signal may be sent only when the heading, 5 lines, has reached the results file, so the
    // file is polled every 5 ms. After 20 s the wait is given up, and the line count below then
    // reports the failure instead of the test hanging.
    while (lineCount(run.file("noname.res")) < 5 && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ::kill(started.pid, c.signal);
    EXPECT_EQ(started.wait(), c.status) << c.line;
    ::close(ends[0]);
    EXPECT_EQ(started.err(), c.line);
    // what was written before the signal: at least the heading, and nothing cut in a line
    const std::string file = run.file("noname.res");
    EXPECT_GE(lineCount(file), 5) << c.line;
    // The file may end anywhere in the run, so it is compared with the golden text cut to the same
    // length. The check after it makes sure that the cut lies at the end of a line.
    EXPECT_EQ(readFile(kGolden + "default_run.res").substr(0, file.size()), file) << c.line;
    EXPECT_EQ(file.substr(file.size() - 2), "\r\n") << c.line;
  }
}

TEST(HeadlessRun, TheInteractiveProgramNeedsATerminal) {
  ProgramRun run;
  // No arguments at all ask for the interactive program, which cannot work with the redirected
  // streams of a test. It must refuse as a usage error and point to the headless command instead
  // of waiting for keys.
  runProgram(run, "");
  EXPECT_EQ(run.status, 2);
  EXPECT_NE(run.err.find("needs a terminal"), std::string::npos) << run.err;
  EXPECT_NE(run.err.find("crtbeam run --help"), std::string::npos) << run.err;
  EXPECT_EQ(run.out, "");
}

TEST(HeadlessRun, HelpAndVersionGoToStandardOutput) {
  for (const char* arguments : {"--help", "run --help", "--version"}) {
    ProgramRun run;
    runProgram(run, arguments);
    EXPECT_EQ(run.status, 0) << arguments;
    EXPECT_NE(run.out.find("crtbeam"), std::string::npos) << arguments;
    EXPECT_EQ(run.err, "") << arguments;
  }
}

}  // namespace
}  // namespace crtbeam::commands
