// A sweep run in parts (`crtbeam sweep --shard K/N`) and joined again (`crtbeam merge`): every
// point in exactly one part, the parts balanced, the merged files those of the whole sweep byte
// for byte, and parts that do not make a whole named.
#include "sweep/sweep_shards.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "program_run.hpp"

namespace crtbeam::sweep {
namespace {

using crtbeam::testing::ProgramRun;
using crtbeam::testing::runProgram;

// The test walks every part of each split and tallies in seen how often a grid index is claimed,
// so gaps, overlaps and uneven parts all show without the test knowing how blocks are dealt out.
TEST(SweepParts, EveryPointLiesInOnePartAndThePartsAreBalanced) {
  std::mt19937 random(19);
  // {1, 7} and {5, 7} have fewer points than parts, so some parts must be empty: their inner loop
  // never runs and fewest falls to 0.
  std::vector<std::pair<std::size_t, std::size_t>> cases = {{1, 1}, {1, 7}, {5, 7}, {40, 3},
                                                            {287, 7}, {40000, 15}, {100003, 16}};
  for (int k = 0; k < 20; ++k) {
    // The added 1 keeps both draws above zero: 1 to 200000 points in 1 to 40 parts.
    cases.emplace_back(1 + random() % 200000, 1 + random() % 40);
  }
  for (const auto& [points, parts] : cases) {
    std::vector<int> seen(points, 0);
    // The starting values are the extremes: no part can hold more than all points or fewer than
    // none, so the first part already replaces them where needed.
    std::size_t fewest = points, most = 0;
    for (std::size_t part = 1; part <= parts; ++part) {
      const SweepPart shard = SweepPart::of(part, parts, points);
      std::size_t previous = 0;
      for (std::size_t local = 0; local < shard.pointCount(); ++local) {
        const std::size_t index = shard.gridIndex(local);
        // This has to be an ASSERT, because index is used below to write into seen, and going on
        // after a bad index would write outside the vector.
        ASSERT_LT(index, points) << points << " in " << parts;
        // The first point of a part has no predecessor. Compared with the initial 0 of previous,
        // the part that begins at grid index 0 would fail.
        if (local > 0) {
          EXPECT_GT(index, previous) << "in grid order";
        }
        previous = index;
        ++seen[index];
      }
      fewest = std::min(fewest, shard.pointCount());
      most = std::max(most, shard.pointCount());
    }
    // Exactly 1 rules out both errors at once: 0 is a point that no part has, 2 or more a point
    // that several parts would compute.
    EXPECT_TRUE(std::all_of(seen.begin(), seen.end(), [](int n) { return n == 1; }))
        << points << " points in " << parts << " parts";
    // as even as whole blocks allow
    EXPECT_LE(most - fewest, SweepPart::of(1, parts, points).blockPoints) << points << "/" << parts;
  }
  // The unsharded form maps each local index to itself, shown here at the last of 12 points, local
  // 11.
  const SweepPart whole = SweepPart::whole(12);
  EXPECT_EQ(whole.pointCount(), 12u);
  EXPECT_EQ(whole.gridIndex(11), 11u);
}

TEST(SweepParts, AutoTakesThePartFromTheArrayJob) {
  using Variables = std::map<std::string, std::string>;
  // Parts count from 1, which leaves 0 free to mark a row that must be refused.
  struct Case {
    const char* text;
    Variables environment;
    std::size_t part;           // 0: refused
    // The empty default lets accepted rows leave the message out.
    const char* message = "";  // what the refusal says
  };
  // The array's part is (id - min) / step + 1: id 16 with min 10 and step 2 gives 6 / 2 + 1 = 4.
  // With no min set, id 3 is part 3, as if min were 1. CRTBEAM_SHARD_INDEX counts from 0, so 7 is
  // part 8, and it yields to the SLURM id when both are set. Id 3 with min 2 and step 2 falls
  // between two tasks and is refused.
  const Case cases[] = {
      {"3/8", {}, 3},
      {"auto/8", {{"SLURM_ARRAY_TASK_ID", "3"}}, 3},
      {"auto/8", {{"SLURM_ARRAY_TASK_ID", "3"}, {"SLURM_ARRAY_TASK_MIN", "0"}}, 4},
      {"auto/4",
       {{"SLURM_ARRAY_TASK_ID", "16"}, {"SLURM_ARRAY_TASK_MIN", "10"}, {"SLURM_ARRAY_TASK_STEP", "2"},
        {"SLURM_ARRAY_TASK_COUNT", "4"}},
       4},
      {"auto/8", {{"CRTBEAM_SHARD_INDEX", "0"}}, 1},
      {"auto/8", {{"CRTBEAM_SHARD_INDEX", "7"}}, 8},
      {"auto/8", {{"SLURM_ARRAY_TASK_ID", "2"}, {"CRTBEAM_SHARD_INDEX", "6"}}, 2},
      {"auto/8", {}, 0, "neither is set"},
      {"auto/8", {{"CRTBEAM_SHARD_INDEX", "8"}}, 0, "part 9 of 8 does not exist"},
      {"auto/8", {{"SLURM_ARRAY_TASK_ID", "x"}}, 0, "SLURM_ARRAY_TASK_ID is not a whole number"},
      {"auto/8", {{"SLURM_ARRAY_TASK_ID", "3"}, {"SLURM_ARRAY_TASK_COUNT", "4"}}, 0,
       "array job of 4 tasks"},
      {"auto/8", {{"SLURM_ARRAY_TASK_ID", "3"}, {"SLURM_ARRAY_TASK_MIN", "2"},
                  {"SLURM_ARRAY_TASK_STEP", "2"}}, 0, "is no task of the array"},
      {"0/8", {}, 0, "part 0 of 8 does not exist"},
      {"2/0", {}, 0, "--shard takes K/N"},
      {"-1/8", {}, 0, "--shard takes K/N"},
      {"2/8/1", {}, 0, "--shard takes K/N"},
  };
  for (const Case& c : cases) {
    // The environment reaches readShard as a lookup function, so each row brings its own variables
    // and the test neither reads nor changes those of the process.
    const auto read = readShard(c.text, 1000, [&](const char* name) -> std::optional<std::string> {
      const auto found = c.environment.find(name);
      // A missing name must come back as nullopt, not as an empty string: that is how a row
      // presents a variable that is not set.
      if (found == c.environment.end()) return std::nullopt;
      return found->second;
    });
    if (c.part == 0) {
      // readShard returns either a part or the text of the refusal. The ASSERT stops here on the
      // wrong one, since std::get below would throw std::bad_variant_access.
      ASSERT_TRUE(std::holds_alternative<std::string>(read)) << c.text;
      EXPECT_NE(std::get<std::string>(read).find(c.message), std::string::npos)
          << c.text << ": " << std::get<std::string>(read);
      continue;
    }
    // The streamed std::get<std::string> is evaluated only if the assertion fails, and then the
    // variant does hold the message.
    ASSERT_TRUE(std::holds_alternative<SweepPart>(read)) << c.text << ": " << std::get<std::string>(read);
    EXPECT_EQ(std::get<SweepPart>(read).index, c.part) << c.text;
    EXPECT_TRUE(std::get<SweepPart>(read).sharded);
  }
}

TEST(SweepParts, HeadersReadBackAndNothingElseReadsAsOne) {
  const PartHeader header{3, 7, 64, 40000, "0123456789abcdef", std::nullopt};
  // The sidecar text goes in without its final character, while jsonOpening below is read back
  // whole.
  EXPECT_EQ(PartHeader::fromCsvSidecar(header.csvSidecar().substr(0, header.csvSidecar().size() - 1))->part, 3u);
  const auto json = PartHeader::fromJsonLine(header.jsonOpening());
  ASSERT_TRUE(json);
  EXPECT_EQ(json->parts, 7u);
  EXPECT_EQ(json->blockPoints, 64u);
  EXPECT_EQ(json->points, 40000u);
  EXPECT_EQ(json->sweep, "0123456789abcdef");
  // with the grid's texts, quotes and commas in them
  PartHeader described = header;
  // The setting x="a, b" is the hard one: it needs its quotes escaped, and a reader that split the
  // list at commas would tear it in two.
  described.grid = PartHeader::Grid{"physical", {{"lens=0.05:0.2:9", "U2=1:2:3"}, {"coil=solenoid", "x=\"a, b\""}, "0.1"}};
  for (const auto& read : {PartHeader::fromCsvSidecar(described.csvSidecar().substr(0, described.csvSidecar().size() - 1)),
                           PartHeader::fromJsonLine(described.jsonOpening())}) {
    // Both levels are optional, the header and the grid inside it, so both are checked before the
    // dereferences that follow.
    ASSERT_TRUE(read && read->grid);
    EXPECT_EQ(read->sweep, "0123456789abcdef");
    EXPECT_EQ(read->grid->model, "physical");
    EXPECT_EQ(read->grid->texts.vary, described.grid->texts.vary);
    EXPECT_EQ(read->grid->texts.settings, described.grid->texts.settings);
    EXPECT_EQ(read->grid->texts.lens, "0.1");
  }
  // The refused lines include a CSV column line, a bare opening bracket, part 8 of 7, empty grid
  // objects, and a sweep value of four digits where the accepted header has sixteen.
  for (const char* line : {"lens [m],status", "[",
                           "{\"crtbeamSweepCsvPart\": {\"part\": 8, \"parts\": 7, \"blockPoints\": 64, \"points\": 10, \"sweep\": \"0123456789abcdef\"}}",
                           "{\"crtbeamSweepCsvPart\": {\"part\": 1, \"parts\": 7, \"blockPoints\": 64, \"points\": 10, \"sweep\": \"0123456789abcdef\", \"grid\": {}}",
                           "{\"crtbeamSweepPart\": {\"part\": 1, \"parts\": 7, \"blockPoints\": 64, \"points\": 10, \"sweep\": \"0123456789abcdef\", \"grid\": {}}, \"records\": [",
                           "{\"crtbeamSweepCsvPart\": {\"part\": 1, \"parts\": 7, \"blockPoints\": 64, \"points\": 10, \"sweep\": \"0123\"}}"}) {
    // Every line goes to both readers, so a line refused by one cannot slip through as the other
    // kind of header.
    EXPECT_FALSE(PartHeader::fromCsvSidecar(line)) << line;
    EXPECT_FALSE(PartHeader::fromJsonLine(line)) << line;
  }
}

// The parts of a sweep written in a folder, in an order shuffled by seed.
std::vector<std::string> writeParts(ProgramRun& run, const std::string& sweep, std::size_t parts,
                                    unsigned seed) {
  std::vector<std::string> names;
  for (std::size_t k = 1; k <= parts; ++k) {
    const std::string stem = "part" + std::to_string(k);
    runProgram(run, sweep + " --shard " + std::to_string(k) + "/" + std::to_string(parts) +
                        " --csv " + stem + ".csv --json " + stem + ".json --jobs 2");
    // An EXPECT, because googletest's ASSERT macros need a function returning void. A failed part
    // is reported and the remaining parts are still run.
    EXPECT_EQ(run.status, 0) << run.err;
    names.push_back(stem + ".csv");
    names.push_back(stem + ".json");
  }
  // Shuffling mixes both the part numbers and the two file kinds, so a merge that relied on the
  // order of its arguments would fail. The fixed seed lets a failure be repeated.
  std::shuffle(names.begin(), names.end(), std::mt19937(seed));
  return names;
}

// Each name gets a blank in front, so the result can follow the word "merge" directly, and an
// empty list adds nothing.
std::string joined(const std::vector<std::string>& names) {
  std::string text;
  for (const std::string& name : names) text += " " + name;
  return text;
}

TEST(SweepMerge, MergedPartsAreTheWholeSweepByteForByte) {
  const char* grids[] = {
      "--vary lens=0.015:0.16:61",                               // with rejected positions
      "--vary lens=0.015:0.08:23 --vary U2=20000:60000:9",        // a map
      "--vary U2=log:20000:60000:5 --lens 0.1 --set S=0",        // every point a run-time error
  };
  for (const char* grid : grids) {
    const std::string sweep = std::string("sweep ") + grid + " -q";
    ProgramRun run;
    runProgram(run, sweep + " --csv whole.csv --json whole.json");
    // The whole files are the reference for all comparisons below, so without them the rest of the
    // test has no meaning.
    ASSERT_EQ(run.status, 0) << run.err;
    // A split into one part is included because it still carries a part header and must lose it in
    // the merge. The stems repeat between rounds, so part1 to part3 are written anew for the
    // larger splits.
    for (const std::size_t parts : {std::size_t{1}, std::size_t{3}, std::size_t{7}}) {
      const std::vector<std::string> names = writeParts(run, sweep, parts, 7 * parts);
      runProgram(run, "merge" + joined(names) + " --csv merged.csv --json merged.json");
      ASSERT_EQ(run.status, 0) << grid << " in " << parts << ": " << run.err;
      EXPECT_EQ(run.file("merged.csv"), run.file("whole.csv")) << grid << " in " << parts;
      EXPECT_EQ(run.file("merged.json"), run.file("whole.json")) << grid << " in " << parts;
      // one kind alone, to standard output; the headers beside the CSV parts named as well (as
      // a shell's part*.json names them) stand for their parts
      std::string sidecars;
      // Only CSV parts have a header file beside them, as a JSON part carries its header in its
      // own opening line.
      for (std::size_t k = 1; k <= parts; ++k) sidecars += " part" + std::to_string(k) + ".csv.part.json";
      // The JSON output is still asked for because the names include JSON parts, and merge refuses
      // those without --json FILE.
      runProgram(run, "merge" + joined(names) + sidecars + " --json merged.json --csv -");
      EXPECT_EQ(run.out, run.file("whole.csv")) << grid << " in " << parts;
      // a part's CSV is a plain CSV: the column line, then its records
      EXPECT_EQ(run.file("part1.csv").rfind(run.file("whole.csv").substr(0, run.file("whole.csv").find('\n') + 1), 0), 0u);
    }
  }
}

TEST(SweepMerge, PartsThatDoNotMakeTheWholeSweepAreNamedAndNothingIsWritten) {
  const std::string sweep = "sweep --vary lens=0.015:0.08:40 --vary U2=20000:60000:5 -q";
  ProgramRun run;
  const std::vector<std::string> names = writeParts(run, sweep, 3, 1);
  // other.csv has the same grid and the same part number as part2.csv and differs in one setting
  // only, so neither the part number nor the points can tell them apart.
  runProgram(run, sweep + " --set Ua=1200 --shard 2/3 --csv other.csv --json other.json");
  ASSERT_EQ(run.status, 0) << run.err;
  runProgram(run, sweep + " --csv plain.csv");  // the records of a whole sweep: no part
  ASSERT_EQ(run.status, 0) << run.err;
  {
    // a part cut short, as by a job that ended before its time
    const std::string whole = run.file("part2.csv");
    // short.csv is the first half of part 2's bytes. With the full header of part 2 copied beside
    // it below, the header promises more records than the file holds.
    std::FILE* file = std::fopen((run.folder / "short.csv").c_str(), "w");
    std::fwrite(whole.data(), 1, whole.size() / 2, file);
    std::fclose(file);
    // copy.csv repeats part 2 under another name, so the duplicate has to be found from the header
    // and not from the path. lonely.csv is left without a header on purpose.
    std::filesystem::copy_file(run.folder / "part2.csv", run.folder / "copy.csv");
    std::filesystem::copy_file(run.folder / "part3.csv", run.folder / "lonely.csv");
    for (const char* name : {"short.csv", "copy.csv"}) {
      std::filesystem::copy_file(run.folder / "part2.csv.part.json",
                                 run.folder / (std::string(name) + ".part.json"));
    }
  }
  struct Case {
    const char* parts;
    const char* outputs;
    const char* message;
  };
  // CSV and JSON parts are counted separately: in the second row the CSV set is complete, but
  // part2.json alone leaves JSON parts 1 and 3 missing. Another row names an input as the output,
  // which must be refused before part1.csv is overwritten.
  const Case cases[] = {
      {"part1.csv part3.csv", "--csv m.csv", "part 2 of 3 is missing (no CSV part has it)"},
      {"part1.csv part2.csv part3.csv part2.json", "--csv m.csv --json m.json",
       "parts 1, 3 of 3 are missing (no JSON part has them)"},
      {"part1.csv part2.csv part3.csv part3.csv", "--csv m.csv", "is given twice"},
      {"part1.csv part2.csv copy.csv part3.csv", "--csv m.csv",
       "part 2 of 3 is given twice: 'part2.csv' and 'copy.csv'"},
      {"part1.csv other.csv part3.csv", "--csv m.csv", "is a part of another sweep"},
      {"part1.csv short.csv part3.csv", "--csv m.csv", "'short.csv' ends after"},
      {"part1.csv part2.csv part3.csv", "", "merge needs --csv FILE or --json FILE"},
      {"part1.csv part2.csv part3.csv part1.json", "--csv m.csv", "--json FILE is needed"},
      {"part1.csv part2.csv part3.csv", "--csv part1.csv", "name one file"},
      {"part1.csv plain.csv part3.csv", "--csv m.csv", "is no part of a sharded sweep"},
      // a CSV part whose header beside it is gone, or is no header
      {"part1.csv part2.csv lonely.csv", "--csv m.csv", "'lonely.csv.part.json' beside it"},
      {"part1.csv part2.csv plain.csv", "--csv m.csv", "'plain.csv' is no part of a sharded sweep"},
      {"part1.csv nowhere.csv", "--csv m.csv", "cannot read 'nowhere.csv'"},
  };
  for (const Case& c : cases) {
    runProgram(run, std::string("merge ") + c.parts + " " + c.outputs);
    EXPECT_EQ(run.status, 2) << c.parts;
    EXPECT_NE(run.err.find(c.message), std::string::npos) << c.parts << "\n" << run.err;
    // All rows share one folder, so an output written by one row would also fail the rows after
    // it.
    EXPECT_FALSE(run.exists("m.csv")) << c.parts;
    EXPECT_FALSE(run.exists("m.json")) << c.parts;
  }
}

// The lines of a file, and the file written again from them.
std::vector<std::string> fileLines(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  // Only text ended by a newline counts as a line: "a\nb\n" gives a and b, while "a\nb" gives a
  // alone. writeLines ends every line with a newline, so a file that ends in one survives the
  // round trip unchanged.
  for (std::size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1) {
    lines.push_back(text.substr(start, end - start));
  }
  return lines;
}

void writeLines(const std::filesystem::path& path, const std::vector<std::string>& lines) {
  std::string text;
  for (const std::string& line : lines) text += line + "\n";
  std::FILE* file = std::fopen(path.c_str(), "w");
  std::fwrite(text.data(), 1, text.size(), file);
  std::fclose(file);
}

TEST(SweepMerge, RecordsReorderedOrAlteredInAPartAreRefusedWithThePartAndTheLine) {
  // random mutations of the parts (seeded): two records swapped, or one varied value changed;
  // each is refused with status 2 naming the part and the line, and nothing is written
  const std::string sweep = "sweep --vary lens=0.015:0.14:50 --vary U2=20000:60000:4 -q";
  ProgramRun run;
  const std::vector<std::string> names = writeParts(run, sweep, 3, 5);
  std::mt19937 random(26);
  for (int trial = 0; trial < 24; ++trial) {
    const std::string name = names[random() % names.size()];
    const bool json = name.ends_with(".json");
    std::vector<std::string> lines = fileLines(run.file(name));
    // the records: after the JSON's header or the CSV's column line, before the JSON's closing line
    const std::size_t first = 1, last = lines.size() - (json ? 1 : 0);
    // At least three records are needed, which also keeps the divisor last - first - 1 below from
    // being zero.
    ASSERT_GT(last, first + 2);
    const std::size_t a = first + random() % (last - first);
    // b is drawn from one value fewer and then moved past a, so the two always differ. With first
    // 1, last 5 and a 2, the draws 1, 2, 3 become 1, 3, 4.
    std::size_t b = first + random() % (last - first - 1);
    if (b >= a) ++b;
    // After a swap both records are out of place, and the one expected in the message is the
    // earlier in the file.
    std::size_t altered = std::min(a, b);
    if (trial % 2 == 0) {
      std::swap(lines[a], lines[b]);
      if (json) {  // the last record has no comma after it
        // The commas are set right after the swap so that the JSON stays well formed. Otherwise
        // the refusal could come from broken syntax and not from the order of the records.
        for (const std::size_t k : {a, b}) {
          if (!lines[k].empty() && lines[k].back() == ',') lines[k].pop_back();
          if (k + 1 < last) lines[k] += ",";
        }
      }
    } else {
      altered = a;
      std::string& line = lines[a];
      // The offset 9 is the length of "lens":0. with its quotes, and 2 that of the 0. which opens
      // a CSV record, lens being the first column. Either way the new digit lands directly behind
      // the decimal point.
      const std::size_t at = json ? line.find("\"lens\":0.") + 9 : 2;
      line.insert(at, "1");  // 0.01755102 -> 0.11755102
    }
    const std::string mutated = "mutated" + std::string(json ? ".json" : ".csv");
    writeLines(run.folder / mutated, lines);
    // A CSV part is recognised by the header beside it, so the mutated file needs one under its
    // own name. It is replaced in each CSV trial, since the next mutation may come from another
    // part.
    if (!json) {
      std::filesystem::copy_file(run.folder / (name + ".part.json"), run.folder / "mutated.csv.part.json",
                                 std::filesystem::copy_options::overwrite_existing);
    }
    std::string parts;
    for (const std::string& each : names) {
      // Only parts of the chosen kind are passed, with the mutated file in place of its original.
      // The set is otherwise complete, so the mutation is the only reason left for a refusal.
      if (each.ends_with(json ? ".json" : ".csv")) parts += " " + (each == name ? mutated : each);
    }
    runProgram(run, "merge" + parts + (json ? " --json m.json" : " --csv m.csv"));
    EXPECT_EQ(run.status, 2) << name << " trial " << trial << ": " << run.err;
    EXPECT_NE(run.err.find("'" + mutated + "' line " + std::to_string(altered + 1) + ": the record holds "),
              std::string::npos) << name << " trial " << trial << ": " << run.err;
    EXPECT_FALSE(run.exists("m.csv") || run.exists("m.json")) << trial;
  }
}

}  // namespace
}  // namespace crtbeam::sweep
