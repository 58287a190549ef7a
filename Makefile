# SPDX-License-Identifier: MIT
# The whole set-up: `make run` shows the tools on firmware, `make test` tests
# them. `make help` lists every target: the "## " line above each is its
# entry, "(*)" marking those that install missing packages as root.
MAKEFLAGS += --no-print-directory
# Prerequisites run in the order written: the install step before the check
# and the build. The builds themselves run in parallel under CMake.
.NOTPARALLEL:
BUILD ?= build
JOBS  ?= $(shell nproc)
# Twice as many tests as processors at once: a boot test spends much of its
# time in waits that last as long on a busier processor (a firmware's
# timeout, a person's pause, a screen holding still), and the fuzzer runs
# for a set time.
TEST_JOBS ?= $(shell echo $$(( $(JOBS) * 2 )))
# The file-system tools the volumes are made and checked with (mkfs.fat,
# fsck.fat, mkfs.ext4) and the programs dpkg insists on (ldconfig,
# start-stop-daemon) live in the system folders, which Debian leaves off an
# ordinary user's PATH.
ifeq ($(filter /usr/sbin,$(subst :, ,$(PATH))),)
  export PATH := $(PATH):/usr/sbin:/sbin
endif
# Debug: the images' code is the same whatever the build type (-Oz), and the
# host tests and tools build in half the time of an optimised build; with
# line tables alone (-g1), all the sanitizers' reports need, in less again.
# Ninja: a build with nothing to do takes it a few milliseconds, not a second.
CMAKE_CONFIG := -S . -B $(BUILD) -G Ninja -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=Debug \
                -DCMAKE_CXX_FLAGS_DEBUG=-g1

.PHONY: all configure images install uninstall dist deb signed-deb deps run choices-run sign image \
        run-image choices-run-image screenshot test test-on fuzz bench clean help

# make run [ARCH=] [FIRMWARE=] [VOLUME=folder]: the tools on that firmware
# under QEMU, listing the sample tree or a copy of the folder. The pairs are
# the kinds of harness/kinds.ini (make help lists them); FIRMWARE defaults to
# the architecture's first kind there.
ARCH ?= x64
# The firmware table is read with Python (harness/make_run.py), which a
# fresh system may not have until the run set is installed.
python := $(wildcard /usr/bin/python3)
make_run := harness/make_run.py
FIRMWARE ?= $(if $(python),$(if $(filter run run-image,$(MAKECMDGOALS)),$(shell $(make_run) default '$(ARCH)')))
VOLUME ?=
# make sign KEY=key.pem CERT=cert.pem: images signed for your own Secure Boot keys;
# make signed-deb KEY=key.pem CERT=cert.pem: the signed packages, as a signing service makes them;
# make image [KEY=key.pem CERT=cert.pem]: the boot image, its tools signed with them if given.
KEY ?=
CERT ?=
# make fuzz [FUZZ_SECONDS=600]: the listing fuzzer for that long; findings
# land in $(BUILD)/fuzz-findings.
FUZZ_SECONDS ?= 600
# make install [PREFIX=/usr/local] [DESTDIR=staging]
PREFIX ?= /usr/local
DESTDIR ?=

# Choices are checked as the Makefile is read, before anything is installed
# or built: $(call refuse,GOALS,COMMAND) stops make with the line COMMAND
# prints, if it prints one, when one of GOALS is asked for.
refuse = $(if $(filter $(1),$(MAKECMDGOALS)),$(call stop_with,$(shell $(2) 2>&1)))
stop_with = $(if $(1),$(error $(1)))
# make run's choices, each checked once: here where Python is there to read
# the table with, else by the run's choices step, after the install and
# before the build. The folder is given quoted for the shell, whatever it holds.
quoted = '$(subst ','\'',$(1))'
run_choices = $(make_run) check '$(ARCH)' '$(FIRMWARE)'
$(call refuse,run,$(if $(python),$(run_choices) $(call quoted,$(VOLUME))))
$(call refuse,run-image,$(if $(python),$(run_choices)))
$(call refuse,fuzz,tests/fuzz/fuzz.sh --check '$(FUZZ_SECONDS)')
$(call refuse,install uninstall,scripts/install.sh --check '$(PREFIX)' '$(DESTDIR)')
$(call refuse,test-on,scripts/test_on.sh --check '$(DIST)')
$(call refuse,sign signed-deb,scripts/sign.sh --check '$(KEY)' '$(CERT)')
image_goal := $(firstword $(filter image run-image,$(MAKECMDGOALS)))
image_signed = $(if $(KEY)$(CERT),SIGN_GOAL=$(image_goal) scripts/sign.sh --check '$(KEY)' '$(CERT)')
$(call refuse,image run-image,$(image_signed))
# The screenshot is always the sample tree on OVMF x86-64: a choice given
# for it on the command line would be silently ignored.
given = $(if $(findstring command line,$(origin $(1))),$(1)=)
screenshot_choices := $(strip $(foreach v,VOLUME ARCH FIRMWARE,$(call given,$(v))))
ifneq ($(and $(filter screenshot,$(MAKECMDGOALS)),$(screenshot_choices)),)
  $(error make screenshot takes no $(screenshot_choices): it retakes docs/screenshot.png \
    of the sample tree on OVMF x86-64; make run takes VOLUME=, ARCH= and FIRMWARE=)
endif

## make: the images for every architecture, in build/
all: images

## make configure: CMake's configure step alone
# Every time: CMake then finds what the deps step has just installed.
configure:
	@cmake $(CMAKE_CONFIG) >/dev/null

## make images: the same as plain make
# The build, install, bundle and package steps only name what is missing.
IMAGE_TARGETS := images
images: check-build configure
	cmake --build $(BUILD) -j $(JOBS) --target $(IMAGE_TARGETS)

## make install [PREFIX= DESTDIR=]: the images and documents, into DESTDIR/PREFIX (PREFIX=/usr/local)
install: images
	@scripts/install.sh $(BUILD) "$(PREFIX)" "$(DESTDIR)"

## make uninstall [PREFIX= DESTDIR=]: removes what make install put there
uninstall:
	@scripts/install.sh --uninstall $(BUILD) "$(PREFIX)" "$(DESTDIR)"

## make dist: the release bundle, build/dist/uefi-dirlist-tools-VERSION.tar.gz
dist: images
	@scripts/dist.sh "$(CURDIR)" $(BUILD)

## make deb: the Debian package, build/deb/uefi-dirlist-tools_VERSION_all.deb
deb: check-deb
	@scripts/deb.sh $(BUILD)/deb $(JOBS)

## make deps: (*) the packages make test needs; builds nothing
deps: deps-test

## make run [ARCH= FIRMWARE= VOLUME=]: (*) the tools under QEMU (a pair listed below, a folder)
# The folder goes by the environment, untouched by make or the shell: any
# path, spaces and quotes too. The boot harness's volume and store writers
# are built with the images.
export VOLUME
HARNESS_TARGETS := fatwrite varstore
run: IMAGE_TARGETS += $(HARNESS_TARGETS)
run: deps-run choices-run images
	@$(make_run) tools $(BUILD) '$(ARCH)' '$(FIRMWARE)' "$$VOLUME"

# The choices, where Python came only with the install.
choices-run choices-run-image: choices-%:
	@$(if $(python),:,$(run_choices) $(if $(filter run,$*),"$$VOLUME"))

## make signed-deb KEY=k.pem CERT=c.pem: (*) the signing templates' signed packages, into build/signed-deb/
# What a distribution's signing service makes of the package's signing
# templates, with KEY and CERT in place of the distribution's.
signed-deb: deps-sign deb
	@scripts/signing_service.py "$(KEY)" "$(CERT)" $(BUILD)/deb $(BUILD)/signed-deb

## make sign KEY=k.pem CERT=c.pem: (*) every image signed for your keys, into build/signed/
# Every architecture's images, under the names they are installed with.
sign: deps-sign images
	@DESTDIR= cmake --install $(BUILD) --prefix $(BUILD)/release >/dev/null
	@scripts/sign.sh "$(KEY)" "$(CERT)" $(BUILD)/signed $(BUILD)/release/lib/*/*.efi

## make image [KEY= CERT=]: (*) the boot image for a USB stick or a CD, build/image/NAME.iso
# Its tools signed as make sign signs them where KEY and CERT are given; its
# FAT volume written by the harness's volume writer.
image: IMAGE_TARGETS += fatwrite
image: deps-image images
	@image/image.sh $(BUILD) $(BUILD)/image $(if $(KEY)$(CERT),"$(KEY)" "$(CERT)")

## make run-image [ARCH= FIRMWARE=]: (*) the boot image under QEMU, its menu on this terminal
run-image: IMAGE_TARGETS += $(HARNESS_TARGETS)
run-image: deps-run-image choices-run-image image
	@$(make_run) image $(BUILD) '$(ARCH)' '$(FIRMWARE)'

## make screenshot: (*) retakes docs/screenshot.png
screenshot: IMAGE_TARGETS += $(HARNESS_TARGETS)
screenshot: deps-run images
	@scripts/screenshot.sh $(BUILD) docs/screenshot.png

## make test: (*) builds and runs every test
# Debian's signed shim and GRUB download while the build compiles, once: the
# boot tests that need them find them in the build, and where the download
# failed, their fixture (boot.fetch_signed_peers) says why instead of trying
# again (see harness/loaders.sh).
test: deps-test configure
	@harness/loaders.sh $(BUILD) >/dev/null 2>&1 & \
	  cmake --build $(BUILD) -j $(JOBS); built=$$?; wait; exit $$built
	LOADERS_TRIED=yes ctest --test-dir $(BUILD) --output-on-failure -j $(TEST_JOBS)

## make test-on DIST=trixie: (*) make test in a fresh Debian DIST root, kept in build/roots/DIST
# As root: a chroot. The root gets the tree as it stands and installs what
# make test needs itself, as a new machine would.
DIST ?=
test-on: deps-test-on
	@scripts/test_on.sh $(BUILD) '$(DIST)'

## make fuzz [FUZZ_SECONDS=600]: (*) the listing fuzzer that long, into build/fuzz-findings/
fuzz: deps-test configure
	cmake --build $(BUILD) -j $(JOBS) --target listing_fuzzer
	tests/fuzz/fuzz.sh $(BUILD)/tests/fuzz/listing_fuzzer $(FUZZ_SECONDS) tests/fuzz/seeds \
	  $(BUILD)/fuzz-findings

## make bench: (*) the benchmarks, into bench/RESULTS.md
bench: deps-bench configure
	cmake --build $(BUILD) -j $(JOBS) --target images walk_cost fatpatch $(HARNESS_TARGETS)
	bench/benchmarks.sh $(BUILD)

## make deps-SET: (*) the packages of a set: build, run, sign, image, run-image, bench, deb, test or test-on
deps-%:
	@scripts/deps.sh $* $(BUILD)/apt.log

## make check-SET: names the missing packages of a set; installs nothing
check-%:
	@scripts/deps.sh --check $*

## make clean: removes build/
clean:
	rm -rf $(BUILD)

## make help: this list
help:
	@echo "uefi-dirlist-tools $$(scripts/version.sh): dirlist and coldreset, two UEFI applications"
	@sed -n 's/^## //p' Makefile | awk '{ i = index($$0, ": "); \
	  printf "  %-35s %s\n", substr($$0, 1, i - 1), substr($$0, i + 2) }'
	@echo "(*) installs the Debian packages it needs as root; as another user, names them"
	@pairs=$$(harness/kinds.py list 2>/dev/null | xargs); \
	  echo "make run's ARCH-FIRMWARE pairs: $${pairs:-the kinds of harness/kinds.ini}"
