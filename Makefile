MAKEFLAGS += --no-print-directory
# The whole set-up: `make run` shows the tools on firmware, `make test` tests them.
BUILD ?= build
JOBS  ?= $(shell nproc)
CMAKE_CONFIG := -S . -B $(BUILD) -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=RelWithDebInfo

.PHONY: all images test deps-build deps-test clean

all: images

images: deps-build $(BUILD)/Makefile
	cmake --build $(BUILD) -j $(JOBS) --target dirlist coldreset

test: deps-test $(BUILD)/Makefile
	cmake --build $(BUILD) -j $(JOBS)
	ctest --test-dir $(BUILD) --output-on-failure -j $(JOBS)

$(BUILD)/Makefile: CMakeLists.txt
	cmake $(CMAKE_CONFIG)

deps-%:
	@scripts/deps.sh $*

clean:
	rm -rf $(BUILD)
