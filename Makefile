# SPDX-License-Identifier: MIT
MAKEFLAGS += --no-print-directory
# Prerequisites run in the order written: the install step before the check
# and the build. The builds themselves run in parallel under CMake.
.NOTPARALLEL:
# The whole set-up: `make run` shows the tools on firmware, `make test` tests them.
BUILD ?= build
JOBS  ?= $(shell nproc)
CMAKE_CONFIG := -S . -B $(BUILD) -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=RelWithDebInfo

.PHONY: all configure images install dist deb deps run sign screenshot test fuzz bench clean

# make run [ARCH=x64|aa64|ia32] [FIRMWARE=edk2|uboot] [VOLUME=folder]: the
# tools on that firmware under QEMU, listing the sample tree or a copy of
# the folder.
ARCH ?= x64
FIRMWARE ?= edk2
VOLUME ?=
# The choice is checked as the Makefile is read: before anything is
# installed or built, in one line.
ifneq ($(filter run,$(MAKECMDGOALS)),)
  RUN_CHOICE_ERROR := $(shell scripts/run.sh --check '$(ARCH)' '$(FIRMWARE)' 2>&1)
  $(if $(RUN_CHOICE_ERROR),$(error $(RUN_CHOICE_ERROR)))
endif

# make sign KEY=key.pem CERT=cert.pem: images signed for your own Secure Boot keys.
KEY ?=
CERT ?=
# make fuzz [FUZZ_SECONDS=600]: the listing fuzzer for that long; findings
# land in $(BUILD)/fuzz-findings.
FUZZ_SECONDS ?= 600
# make install [PREFIX=/usr/local] [DESTDIR=staging]
PREFIX ?= /usr/local
DESTDIR ?=

all: images

# Every time: CMake then finds what the deps step has just installed.
configure:
	@cmake $(CMAKE_CONFIG) >/dev/null

# The build, install, bundle and package steps only name what is missing;
# `make run`, `make test` and `make deps` install it as root.
IMAGE_TARGETS := dirlist coldreset
images: check-build configure
	cmake --build $(BUILD) -j $(JOBS) --target $(IMAGE_TARGETS)

install: images
	DESTDIR="$(DESTDIR)" cmake --install $(BUILD) --prefix "$(PREFIX)"

dist: images
	cmake --build $(BUILD) --target dist

deb: check-deb
	scripts/deb.sh $(BUILD)/deb $(JOBS)

deps: deps-test

# The folder goes by the environment, untouched by make or the shell: any
# path, spaces and quotes too. The volume writer is built with the images.
export VOLUME
run: IMAGE_TARGETS += fatwrite
run: deps-run images
	@scripts/run.sh $(BUILD) $(ARCH) $(FIRMWARE) "$$VOLUME"

# Every architecture's images, under the names they are installed with.
sign: deps-sign images
	@DESTDIR= cmake --install $(BUILD) --prefix $(BUILD)/release >/dev/null
	@scripts/sign.sh "$(KEY)" "$(CERT)" $(BUILD)/signed $(BUILD)/release/lib/*/*.efi

screenshot: deps-run images
	@scripts/screenshot.sh $(BUILD) docs/screenshot.png

test: deps-test configure
	cmake --build $(BUILD) -j $(JOBS)
	ctest --test-dir $(BUILD) --output-on-failure -j $(JOBS)

fuzz: deps-test configure
	cmake --build $(BUILD) -j $(JOBS) --target listing_fuzzer
	tests/fuzz/fuzz.sh $(BUILD)/tests/fuzz/listing_fuzzer $(FUZZ_SECONDS) tests/fuzz/seeds \
	  $(BUILD)/fuzz-findings

bench: deps-bench configure
	cmake --build $(BUILD) -j $(JOBS) --target dirlist coldreset walk_cost
	bench/run.sh $(BUILD)

deps-%:
	@scripts/deps.sh $*

check-%:
	@scripts/deps.sh --check $*

clean:
	rm -rf $(BUILD)
