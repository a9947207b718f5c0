# Sourced by the benchmark scripts: tree DEPTH prints a recursive binary tree
# of 2^DEPTH cubes (each level a scale, a rotation and two translated
# recursion separators), the scene bench_recursion builds in memory.
tree() {
  cat <<EOT
#Inventor V2.1 ascii
Separator {
  PerspectiveCamera { position 0 0 6 }
  DirectionalLight {}
  RecursionCalculator { expression "d=$1" }
  DEF Node Separator {
    RecursionSwitch {
      expression "d>0"
      Cube {}
      Group {
        RecursionCalculator { expression "d=d-1" }
        Scale { scaleFactor 0.5 0.5 0.5 }
        RotationXYZ { axis Z angle 1.5707963 }
        Separator { Translation { translation -1.2 0 0 } RecursionSeparator { USE Node } }
        Separator { Translation { translation 1.2 0 0 } RecursionSeparator { USE Node } }
      }
    }
  }
}
EOT
}
