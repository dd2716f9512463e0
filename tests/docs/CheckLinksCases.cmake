# cmake -DCHECK=<CheckLinks.cmake> -DWORK=<scratch folder> -P CheckLinksCases.cmake
#
# The link check against small trees of its own: links that lead somewhere
# pass, each kind of broken link fails naming the file, the link and why.

cmake_minimum_required(VERSION 3.25)

set(failures "")

# A tree with README.md as given, docs/guide.md, docs/picture.png and
# docs/sub/; run the check on it and hold its outcome against the expected:
# "pass", or a regular expression its failure must match.
function(brovik_case name expected readme)
    set(root "${WORK}/${name}")
    file(REMOVE_RECURSE "${root}")
    file(MAKE_DIRECTORY "${root}/docs/sub")
    file(WRITE "${root}/README.md" "${readme}")
    file(WRITE "${root}/docs/picture.png" "")
    file(WRITE "${root}/docs/guide.md" [=[
# The guide

## Füllen, Heizen & Co.

## Every wait has an end (bounds)

## Step 1: `Start ab`

## Twice

## Twice

```sh
# not a heading
```

Back to [the README](../README.md) and [its top](../README.md#top).
]=])
    execute_process(COMMAND ${CMAKE_COMMAND} -DROOT=${root} -P ${CHECK}
                    RESULT_VARIABLE result OUTPUT_VARIABLE output ERROR_VARIABLE output)
    if(expected STREQUAL "pass")
        if(NOT result EQUAL 0)
            string(APPEND failures "${name}: expected to pass, failed:\n${output}\n")
        endif()
    elseif(result EQUAL 0)
        string(APPEND failures "${name}: expected to fail (${expected}), passed:\n${output}\n")
    elseif(NOT output MATCHES "${expected}")
        string(APPEND failures "${name}: expected a failure matching '${expected}', got:\n${output}\n")
    endif()
    set(failures "${failures}" PARENT_SCOPE)
endfunction()

brovik_case(good pass [=[
# Top

![A picture](docs/picture.png) and [the guide](docs/guide.md), [a folder](docs/sub),
[umlauts and punctuation](docs/guide.md#füllen-heizen--co), [brackets](docs/guide.md#every-wait-has-an-end-bounds),
[code in a heading](docs/guide.md#step-1-start-ab), [the second of two](docs/guide.md#twice-1),
[here](#top), [a link over
two lines](docs/guide.md), [with a title](docs/guide.md "The guide"), [angle](<docs/guide.md>).
Not followed: [web](https://example.org/none), [mail](mailto:a@example.org).
Not links: `[code](nowhere.md)` and [x] (y), a list; of [semi;colons] (z).

```
[fenced](nowhere.md)
```
]=])

brovik_case(missing_file "README\\.md: link \\(docs/nowhere\\.md\\): docs/nowhere\\.md does not exist" [=[
# Top
See [nowhere](docs/nowhere.md).
]=])

brovik_case(missing_image "README\\.md: link \\(docs/missing\\.png\\): docs/missing\\.png does not exist" [=[
# Top
![A picture](docs/missing.png)
]=])

brovik_case(missing_anchor_here "README\\.md: link \\(#bottom\\): no heading in README\\.md has the slug 'bottom'" [=[
# Top
[down](#bottom)
]=])

brovik_case(missing_anchor_there
            "README\\.md: link \\(docs/guide\\.md#filling\\): no heading in docs/guide\\.md has the slug 'filling'" [=[
# Top
[fill](docs/guide.md#filling)
]=])

brovik_case(anchor_case_matters "slug 'Top'" [=[
# Top
[up](#Top)
]=])

brovik_case(third_of_two "slug 'twice-2'" [=[
# Top
[no third](docs/guide.md#twice-2)
]=])

brovik_case(fenced_heading "slug 'not-a-heading'" [=[
# Top
[fenced](docs/guide.md#not-a-heading)
]=])

brovik_case(two_broken "nowhere\\.md does not exist.*slug 'bottom'" [=[
# Top
[a](nowhere.md) and [b](#bottom)
]=])

if(NOT failures STREQUAL "")
    message(FATAL_ERROR "${failures}")
endif()
message(STATUS "every case as expected")
