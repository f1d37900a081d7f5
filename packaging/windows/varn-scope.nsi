; The Windows installer of Varn Trigger-Scope, made by scripts/windows with makensis:
;   makensis -DVERSION=1.0.0 -DSTAGE=DIR -DFILES=install.nsh -DREMOVE=uninstall.nsh
;            -DSIZE_KB=N -DCOPYRIGHT=TEXT -DOUTFILE=setup.exe varn-scope.nsi
; STAGE is the folder the zip is made of; FILES and REMOVE list its files and folders, in the
; order to write them and to take them away again, so that the uninstaller removes exactly
; what was installed.
; For the current user only: no administrator rights, nothing outside the user's profile.
Unicode true
Target amd64-unicode
RequestExecutionLevel user
SetCompressor /SOLID lzma

!define PRODUCT "Varn Trigger-Scope"
!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\VarnTriggerScope"
; Where the Start-menu entry starts the program, so that Save writes Output.dat there.
!define DATA_FOLDER "$DOCUMENTS\${PRODUCT}"
!define SHORTCUT "$SMPROGRAMS\${PRODUCT}.lnk"
; The port chooser, for the adapter's COM port, which a menu-started program has no other way
; to be told.
!define CHOOSER_SHORTCUT "$SMPROGRAMS\${PRODUCT} - Choose the serial port.lnk"

Name "${PRODUCT}"
OutFile "${OUTFILE}"
InstallDir "$LOCALAPPDATA\Programs\${PRODUCT}"
InstallDirRegKey HKCU "${UNINSTALL_KEY}" "InstallLocation"
ShowInstDetails show
ShowUninstDetails show

VIProductVersion "${VERSION}.0"
VIAddVersionKey /LANG=1033 "ProductName" "${PRODUCT}"
VIAddVersionKey /LANG=1033 "ProductVersion" "${VERSION}"
VIAddVersionKey /LANG=1033 "FileVersion" "${VERSION}"
VIAddVersionKey /LANG=1033 "FileDescription" "${PRODUCT} installer"
VIAddVersionKey /LANG=1033 "LegalCopyright" "${COPYRIGHT}"

Page license
Page directory
Page instfiles
UninstPage uninstConfirm
UninstPage instfiles
LicenseData "${STAGE}\LICENSE.txt"

Section
  SetShellVarContext current
  !include "${FILES}"
  WriteUninstaller "$INSTDIR\uninstall.exe"

  CreateDirectory "${DATA_FOLDER}"
  ; A shortcut's working folder is the output path at the time it is made.
  SetOutPath "${DATA_FOLDER}"
  CreateShortcut "${SHORTCUT}" "$INSTDIR\varn-scope.exe" "" "$INSTDIR\varn-scope.exe" 0 \
    SW_SHOWNORMAL "" "Arm, fetch and save the oscilloscope's sample blocks"
  CreateShortcut "${CHOOSER_SHORTCUT}" "$INSTDIR\varn-scope.exe" "--choose-port" \
    "$INSTDIR\varn-scope.exe" 0 SW_SHOWNORMAL "" "Which device COM1 and COM2 stand for"

  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayName" "${PRODUCT}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "Publisher" "Varn Trigger-Scope developers"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayIcon" "$INSTDIR\varn-scope.exe"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\uninstall.exe"'
  WriteRegStr HKCU "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\uninstall.exe" /S'
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "EstimatedSize" ${SIZE_KB}
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoModify" 1
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoRepair" 1
SectionEnd

Section "Uninstall"
  SetShellVarContext current
  Delete "${SHORTCUT}"
  Delete "${CHOOSER_SHORTCUT}"
  ; Only when empty: a saved Output.dat, or anything else the user put there, keeps it.
  RMDir "${DATA_FOLDER}"
  !include "${REMOVE}"
  Delete "$INSTDIR\uninstall.exe"
  RMDir "$INSTDIR"
  DeleteRegKey HKCU "${UNINSTALL_KEY}"
SectionEnd
